#pragma once

#include "model/JSONValue.h"
#include "model/StoreFile.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

// Why a store holds: until its file reads, nothing may be decided from what it holds in memory.
struct StoreHoldState
{
    enum class Kind {
        None,     // the file read, or there is none and nothing holds
        Unread,   // its read failed for a passing reason: the file is kept as it is and read again
        SetAside, // what stood there can never be the store's file (torn, of another form, a FIFO,
                  // a folder, a link to nothing, too large): it went aside
    };
    Kind kind = Kind::None;
    QString problem;             // what the read found
    std::optional<QString> copy; // SetAside: where the copy stands; absent when it could not be moved

    bool held() const { return kind != Kind::None; }
    friend bool operator==(const StoreHoldState &, const StoreHoldState &) = default;
};

// The banner's text for a store that no new run may start without ("store_unreadable: …"), which
// says what to do to lift the hold: `holds` tells what the file holds.
QString storeHoldText(const QString &path, const StoreHoldState &state, const QString &holds);

// Sets what stands at `path` aside as setStoreFileAside does, the copy's name kept beside the file
// first ("<path>.held"): until a file stands at `path` again, the store is held by that copy (see
// StoreHold). A store that sets its file aside before a save writes a new one (some entries did
// not decode; the copy keeps them for the user) so is held, not read as empty, after a crash
// between the two; once the new file is written, releaseStoreFileHold lets the name go.
Result<QString, StoreFileError> setStoreFileAsideHeld(const QString &path, const QString &problem, const QDateTime &now);
void releaseStoreFileHold(const QString &path);

// The one rule for a store whose file cannot be used as it stands. A read that fails for a
// passing reason keeps the file and holds the store until a read succeeds. What can never be the
// store's file is set aside once, as "<file>.unreadable-<time>", and the store is held while that
// copy stands under that name and nothing stands in the file's place: a good file put in its place
// lifts the hold at the next read, and so does moving the copy away, which starts the store anew.
// The copy's name is kept beside the file ("<file>.held") before the file is moved, so that the
// hold outlives a crash or a quit, and it ties the hold to that copy alone: a copy an earlier
// hold set aside, or one set aside because some of its entries did not decode once the new file
// stands, holds nothing.
class StoreHold
{
public:
    // `action` names the store on the log: "action=<action> outcome=set_aside path=… reason=…".
    StoreHold(QString path, StoreFileRead how, QString action, StoreLog log);

    // Why bytes that read are not the store's; absent when they are (the caller keeps what it
    // decoded of them).
    using Check = std::function<std::optional<QString>(QByteArrayView bytes)>;
    // Reads the file under the rule above; whether, and why, the store holds now.
    const StoreHoldState &read(const Check &problemOf, const QDateTime &now);
    const StoreHoldState &state() const { return m_state; }
    const QString &path() const { return m_path; }
    // Where the name of the copy that holds is kept.
    QString markerPath() const;

private:
    void setAside(const QString &problem, const QDateTime &now);
    // The hold a missing file is under: the copy the marker names while it stands.
    StoreHoldState heldWhileMissing();
    void release();
    void say(const QString &line) const;

    QString m_path;
    StoreFileRead m_how;
    QString m_action;
    StoreLog m_log;
    StoreHoldState m_state;
};

// What a store books while its file is held, kept beside the file so that a quit before it reads
// loses none of it, and taken into the file exactly once, whichever point of the merge a crash cuts
// short. Each process keeps what it booked in a side file of its own, "<stem>-meanwhile-<token>.json":
// a JSON object of the store's form with its token under "meanwhileToken". Once the file reads, the
// store adds to it every side file whose token it does not hold yet and writes it once, naming the
// tokens of all it took in under "meanwhileTaken"; only then do the side files go. A side file whose
// token the file names was taken in before a crash kept it from going: it is dropped. One that does
// not decode is set aside and said on the log; one whose read fails for a passing reason is left for
// a later start. (The older "<stem>-meanwhile.json" has no token: a digest of its bytes stands for
// one, so that it too is taken in once.)
class StoreSideFiles
{
public:
    StoreSideFiles(QString storePath, QString action, StoreLog log);

    static const QString tokenKey; // "meanwhileToken"
    static const QString takenKey; // "meanwhileTaken"
    // The tokens a store's file names as taken in.
    static QStringList takenBy(const JSONValue &storeFile);
    // The store's file as written, naming `tokens` as taken in (the key left out when there are none).
    static JSONValue withTaken(JSONValue storeFile, const QStringList &tokens);

    // Reads what earlier processes kept beside the file, removing first what their saves left
    // half-written. `decodes` tells whether an object is of the store's form.
    void load(const std::function<bool(const JSONValue &)> &decodes, const QDateTime &now);
    // All that was loaded: while the file is held, the most that is known of what it lacks.
    QList<JSONValue> loaded() const;
    // What was loaded that a store's file naming `taken` lacks; the rest is dropped (said on the log).
    QList<JSONValue> notTakenBy(const QStringList &taken);
    // Writes what this process booked while the file is held (an object) to its own side file.
    Result<void, StoreFileError> keep(const JSONValue &booked);
    // What the store's file names once it holds what was loaded and this process's own.
    QStringList tokens() const;
    // Side files stand that the store's file is to hold: remove them once it is written with tokens().
    bool pending() const { return !m_files.isEmpty() || !m_ownToken.isEmpty(); }
    // After the store's file was written with tokens(): the side files go, and a later hold of this
    // process keeps a side file of its own anew.
    void removeTaken();

private:
    struct File
    {
        QString path;
        QString token; // for a side file of the older form, a digest of its bytes
        JSONValue value;
    };
    QString ownPath() const;
    void say(const QString &line) const;

    QString m_storePath;
    QString m_stem;
    QString m_action;
    StoreLog m_log;
    QList<File> m_files;
    QString m_ownToken; // set once this process has kept a side file of its own
};

} // namespace corvane
