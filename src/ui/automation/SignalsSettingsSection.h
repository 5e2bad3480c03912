#pragma once

#include "ui/automation/AutomationWidgets.h"
#include "ui/automation/SignalLogic.h"
#include "ui/editor/FormWidgets.h"

#include <QPointer>

class QComboBox;
class QPlainTextEdit;
class QScrollArea;

namespace corvane {

class Picker;
class Stepper;
class TextField;

class ChipEditor;

// What the sheets and the section read the time from: the current moment and the zone that
// next runs are worked out in (tests fix both).
struct SignalClock
{
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone zone;
    static SignalClock system();
};

// Picks one of the landing-state options; a value none of them has shows no selection.
void showStateOptions(QComboBox *box, const QList<StateOption> &options, const QString &value);

// Adds or edits one cron schedule of `signals.schedules`.
class ScheduleEditorSheet : public EditorSheet
{
    Q_OBJECT
public:
    // Nothing when the section wrote the item, else why it could not.
    using Save = std::function<std::optional<QString>(const JSONValue &)>;
    ScheduleEditorSheet(ItemDraft draft, std::shared_ptr<const ServiceConfig> config, QSet<QString> takenNames, bool isRemote,
                        SignalClock clock, Save onSave, QWidget *parent = nullptr);

    const ScheduleFields &fields() const { return m_fields; }
    QString nextRunsShown() const;

private:
    void changed();
    void showPreset();
    ItemDraft m_draft;
    std::shared_ptr<const ServiceConfig> m_config;
    QSet<QString> m_taken;
    SignalClock m_clock;
    Save m_onSave;
    ScheduleFields m_fields;
    Picker *m_repeat;
    QWidget *m_minuteRow;
    Stepper *m_minute;
    QWidget *m_dayRow;
    Picker *m_day;
    QWidget *m_monthDayRow;
    Stepper *m_monthDay;
    QWidget *m_atRow;
    TextField *m_at;
    QWidget *m_cronRow;
    TextField *m_cron;
    QLabel *m_nextRuns;
};

// Adds or edits one watcher of `signals.watch`, of the draft's kind.
class WatchEditorSheet : public EditorSheet
{
    Q_OBJECT
public:
    // Nothing when the section wrote the item, else why it could not.
    using Save = std::function<std::optional<QString>(const JSONValue &)>;
    WatchEditorSheet(WatchDraft draft, std::shared_ptr<const ServiceConfig> config, std::optional<QString> defaultRepo,
                     QSet<QString> takenNames, Save onSave, QWidget *parent = nullptr);

    const WatchFields &fields() const { return m_fields; }
    QWidget *activeStateWarning() const { return m_warning; }

private:
    void changed();
    WatchDraft m_draft;
    std::shared_ptr<const ServiceConfig> m_config;
    std::optional<QString> m_defaultRepo;
    QSet<QString> m_taken;
    Save m_onSave;
    WatchFields m_fields;
    QWidget *m_warning;
    Stepper *m_minEvents = nullptr;
};

// "Schedules & watchers": the `signals:` block but its webhook secret.
class SignalsSettingsSection : public FormSection
{
    Q_OBJECT
public:
    SignalsSettingsSection(DocumentBinding binding, QWidget *parent = nullptr);

    void setClock(SignalClock clock) { m_clock = std::move(clock); }
    void update(const ServiceConfig &config, const std::optional<QString> &defaultRepo, bool isRemote);

    void beginAddSchedule();
    void beginEditSchedule(int index);
    void beginAddWatch(SignalSettings::WatchKind kind);
    void beginEditWatch(int index);
    const std::optional<ItemDraft> &editingSchedule() const { return m_editingSchedule; }
    const std::optional<WatchDraft> &editingWatch() const { return m_editingWatch; }
    ScheduleEditorSheet *scheduleSheet() const { return m_scheduleSheet; }
    WatchEditorSheet *watchSheet() const { return m_watchSheet; }
    ItemRows *scheduleRows() const { return m_schedules; }
    ItemRows *watchRows() const { return m_watches; }
    Picker *landingPicker() const { return m_landing; }
    Stepper *capStepper() const { return m_cap; }
    ProblemList *problemList() const { return m_problems; }

private:
    void openScheduleSheet(const ItemDraft &draft, const QSet<QString> &taken);
    void openWatchSheet(const WatchDraft &draft, const QSet<QString> &taken);

    DocumentBinding m_binding;
    SignalClock m_clock = SignalClock::system();
    std::shared_ptr<const ServiceConfig> m_config;
    std::optional<QString> m_defaultRepo;
    bool m_isRemote = false;
    std::optional<ItemDraft> m_editingSchedule;
    std::optional<WatchDraft> m_editingWatch;
    QPointer<ScheduleEditorSheet> m_scheduleSheet;
    QPointer<WatchEditorSheet> m_watchSheet;

    QWidget *m_schedulesRow;
    ItemRows *m_schedules;
    ItemRows *m_watches;
    Picker *m_landing;
    Stepper *m_cap;
    QLabel *m_github;
    ProblemList *m_problems;
};

} // namespace corvane
