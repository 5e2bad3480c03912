#pragma once

#include "ui/shell/PageWidgets.h"

#include "ui/agents/AgentsContext.h"
#include "workflow/VerifySettings.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QToolButton>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace corvane {

class Orchestrator;
struct ChecksBadgeFacts;

// A small caption over a value.
QWidget *miniStat(const QString &title, const QString &value, QWidget *parent);

// The hosts the sandbox refused, each with Allow when the allowlist check accepts it.
class BlockedHostsRow : public QWidget
{
    Q_OBJECT
public:
    BlockedHostsRow(const QStringList &hosts, Orchestrator *orchestrator, QWidget *parent = nullptr);
    // The Allow button of a host while it shows, else null.
    QToolButton *allowButton(const QString &host) const;
    bool showsCheckmark(const QString &host) const;
    QString errorText() const;
    QString title() const;

private:
    void rebuild();
    void allow(const QString &host);

    QStringList m_hosts;
    QPointer<Orchestrator> m_orchestrator;
    QSet<QString> m_allowed;
    QSet<QString> m_pending; // hosts whose Allow is being written
    std::optional<QString> m_error;
    QLabel *m_title;
    QWidget *m_chips;
    QLabel *m_errorLabel;
    RefreshSchedule *m_refresh;
};

// One 160 × 100 thumbnail: the image, a busy mark while loading, or the photo placeholder.
// Pictures are decoded and copied off the GUI thread; work not yet begun when the thumbnail
// goes is skipped.
class ScreenshotThumb : public QToolButton
{
    Q_OBJECT
public:
    explicit ScreenshotThumb(QWidget *parent = nullptr);
    ~ScreenshotThumb() override;
    void setImage(const QImage &image, bool loading);
    bool hasImage() const { return !m_image.isNull(); }
    bool loading() const { return m_loading; }
    // The picture as drawn, at the thumbnail's size.
    const QImage &image() const { return m_image; }

    static constexpr QSize thumbnailSize{160, 100};

Q_SIGNALS:
    // The picture is shown, or known to be none.
    void loadFinished();
    // A private copy was opened (true) or could not be made (false).
    void copyFinished(bool opened);

protected:
    void paintEvent(QPaintEvent *) override;
    // The thumbnail of the picture that `read` gives (on a worker thread); null when it is none.
    QCoro::Task<QImage> decoded(std::function<std::optional<QByteArray>()> read);
    // Writes our PNG copy of the picture that `read` gives as "<index>.png" in the run's private
    // folder, and opens that copy with the default application.
    QCoro::Task<> openCopy(std::function<std::optional<QByteArray>()> read, QUuid run, int index, AgentsContext context);

private:
    QImage m_image;
    bool m_loading = false;
    std::shared_ptr<std::atomic_bool> m_gone = std::make_shared<std::atomic_bool>(false);
};

// A screenshot file of a local project's run.
class LocalScreenshot : public ScreenshotThumb
{
    Q_OBJECT
public:
    LocalScreenshot(const QString &path, const QUuid &run, int index, const AgentsContext &context,
                    QWidget *parent = nullptr);

private:
    QCoro::Task<> load();

    QString m_path;
    QUuid m_run;
    int m_index;
    AgentsContext m_context;
};

// A screenshot of a server project's run, fetched each time it is shown.
class RemoteScreenshot : public ScreenshotThumb
{
    Q_OBJECT
public:
    RemoteScreenshot(const QString &name, const QUuid &run, int index, Orchestrator *orchestrator,
                     const AgentsContext &context, QWidget *parent = nullptr);
    bool failed() const { return m_failed; }
    bool loaded() const { return m_picture.has_value(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> load();
    void refresh();

    QString m_name;
    QUuid m_run;
    int m_index;
    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    std::optional<QByteArray> m_picture; // the fetched bytes, once they decoded as a picture
    QImage m_thumbnail;
    bool m_failed = false;
    int m_generation = 0;
};

class ScreenshotStrip : public QWidget
{
    Q_OBJECT
public:
    ScreenshotStrip(const QStringList &paths, const QUuid &run, Orchestrator *orchestrator, const AgentsContext &context,
                    QWidget *parent = nullptr);
    QList<ScreenshotThumb *> thumbs() const { return m_thumbs; }
    QString title() const;

private:
    QLabel *m_title;
    QList<ScreenshotThumb *> m_thumbs;
};

// The latest verification round summed up: "passed/total" with a seal, or "—".
class ChecksBadge : public QLabel
{
    Q_OBJECT
public:
    explicit ChecksBadge(const std::optional<QList<VerificationRound>> &rounds, QWidget *parent = nullptr);

private:
    // The figures in their state's colour as the scheme of the moment reads it.
    void paintFacts(const ChecksBadgeFacts &facts);
};

} // namespace corvane
