/*
 * Builds the settings section that lists a project's schedules and watchers, and the two sheets
 * that add or edit one of them. A sheet copies its draft into a fields struct; the controls write
 * edits back into that struct and then call changed(), which recomputes the problems and,
 * depending on the sheet, the next runs or the warning. Saving turns the fields into a JSON value
 * and passes it to a callback from the section, which stores it through the document binding or
 * returns a refusal that keeps the sheet open. The section reads its rows from the document in
 * update(), which also stores the config that sheets opened later will use.
 */
#include "ui/automation/SignalsSettingsSection.h"

#include "signals/CronNextFire.h"
#include "ui/shell/BorderedField.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Theme.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QRegularExpressionValidator>
#include <QTime>
#include <QVBoxLayout>

namespace corvane {

using namespace Theme;

namespace {

// The landing picker writes here: no value for "Backlog", the state's name as a string for the
// rest.
const QStringList statePath{QStringLiteral("signals"), QStringLiteral("state")};
// The daily cap stepper writes here: no value for 10, the number itself for the rest.
const QStringList capPath{QStringLiteral("signals"), QStringLiteral("max_tasks_per_day")};

// Added to a form without a label, so it spans both columns. The watch sheet also passes an empty
// text, to set the interval and token rows apart from the fields above them.
QLabel *groupHeader(const QString &text, QWidget *parent)
{
    return styledLabel(text, uiFont(11, QFont::DemiBold), secondaryForeground(), parent);
}

// The text goes in before the caller connects to textChanged. Prefilling therefore never reaches
// changed(), which would touch labels that the constructor has not created yet.
TextField *lineEdit(const QString &name, const QString &text, const QString &placeholder, QWidget *parent)
{
    auto *field = new TextField(placeholder, parent);
    field->setObjectName(name);
    field->setText(text);
    return field;
}

// A grouped form that scrolls inside a fixed height, as the sheets show theirs.
// Keeps a scroll area as tall as the form it holds, up to `cap`, past which the form scrolls: a
// short form (a kind with fewer fields, a hint gone) leaves no blank band under it.
class FormHeight : public QObject
{
public:
    // The scroll area is also the QObject parent, so the filter is deleted together with the
    // widget it points to.
    FormHeight(QScrollArea *scroll, int cap) : QObject(scroll), m_scroll(scroll), m_cap(cap) {}

    // Sets the height to the smaller of what the form needs and the cap. With a cap of 560, a form
    // needing 300 gets 300 and shows no scroll bar, while one needing 700 gets 560 and scrolls.
    void fit()
    {
        QWidget *content = m_scroll->widget();
        const int width = m_scroll->viewport()->width();
        // Wrapped captions make the height depend on the width, so the viewport's current width is
        // asked for first. Before the first layout that width can be zero, and then the size hint
        // has to do.
        const int needs = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width) : content->sizeHint().height();
        const int height = std::min(needs, m_cap);
        // A new height resizes the viewport, which brings the event filter back here. Skipping an
        // unchanged height ends that loop; both limits are compared because setFixedHeight() sets
        // both.
        if (m_scroll->minimumHeight() != height || m_scroll->maximumHeight() != height)
            m_scroll->setFixedHeight(height);
    }

protected:
    // A LayoutRequest arrives when a row is shown or hidden or a caption's text changes, a Resize
    // when the width changes and captions wrap anew. Returning false lets the watched widget still
    // handle the event itself.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            fit();
        return false;
    }

private:
    QScrollArea *m_scroll;
    int m_cap;
};

// Adds a scroll area to `body` and returns the form inside it. `height` is the cap handed to
// FormHeight, not a fixed size. Callers get the scrolled widget from the form's parentWidget() and
// use it as the parent of their controls.
QFormLayout *scrollingForm(QVBoxLayout *body, int height, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    // Lets the content follow the viewport's width, so the fields stretch with the sheet and
    // heightForWidth() is asked about the width really in use.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    styleScrollBars(scroll);
    auto *content = new QWidget(scroll);
    auto *form = new QFormLayout(content);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setContentsMargins(0, 0, 8, 0);
    scroll->setWidget(content);
    // Must come after setWidget(): fit() reads the scroll area's widget, which is null until then.
    auto *fit = new FormHeight(scroll, height);
    content->installEventFilter(fit);
    scroll->viewport()->installEventFilter(fit);
    fit->fit();
    // QScrollArea::setWidget() turns on background filling for its widget, so it is turned off
    // only after that call. Otherwise the form would paint a block of its own over the sheet's
    // background.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    body->addWidget(scroll);
    return form;
}

// Both sheets use this for their "Lands in" row. It is filled before the caller connects to
// picked, so showing the stored state does not count as a choice.
Picker *stateOptionsPicker(const ServiceConfig &config, const QString &value, QWidget *parent)
{
    auto *box = new Picker(parent);
    box->setObjectName(QStringLiteral("landsIn"));
    showStateOptions(box, projectDefaultStateOptions(config), value);
    return box;
}

} // namespace

// Sets only the zone; `now` keeps the default that the struct gives it. The two travel together so
// that next runs are computed and written in the same zone.
SignalClock SignalClock::system()
{
    SignalClock clock;
    clock.zone = signalTimeZone();
    return clock;
}

// Makes the box show `options` with `value` selected. The sheets use it to fill a new picker, the
// section to refresh its landing picker on each update().
void showStateOptions(QComboBox *box, const QList<StateOption> &options, const QString &value)
{
    // Refilling and selecting would otherwise emit signals, and a refresh would look like a choice
    // made by the user.
    const QSignalBlocker blocker(box);
    // Titles and values are both compared, in order. The first difference stops the loop, and an
    // unchanged list skips the rebuild and only has its selection set.
    bool same = box->count() == options.size();
    for (int i = 0; same && i < options.size(); ++i)
        same = box->itemText(i) == options[i].title && box->itemData(i).toString() == options[i].value;
    if (!same) {
        box->clear();
        for (const StateOption &option : options)
            box->addItem(option.title, option.value);
    }
    // findData() returns -1 for a value that no option has. The box then shows no selection
    // instead of a state that isn't the stored one.
    box->setCurrentIndex(box->findData(value));
}

// An index in the draft means editing, none means adding. The base class reads `draft` before it
// is moved into m_draft. Prefill has to use m_draft and m_taken because the parameters are already
// moved from; members are initialized in the order of their declaration, so both must stay
// declared before m_fields.
ScheduleEditorSheet::ScheduleEditorSheet(ItemDraft draft, std::shared_ptr<const ServiceConfig> config, QSet<QString> takenNames,
                                         bool isRemote, SignalClock clock, Save onSave, QWidget *parent)
    : EditorSheet(QStringLiteral("calendar.badge.clock"), draft.index ? QStringLiteral("Edit schedule") : QStringLiteral("Add schedule"),
                  580, parent)
    , m_draft(std::move(draft))
    , m_config(std::move(config))
    , m_taken(std::move(takenNames))
    , m_clock(std::move(clock))
    , m_onSave(std::move(onSave))
    , m_fields(ScheduleFields::prefill(m_draft, m_taken))
{
    setObjectName(QStringLiteral("scheduleEditor"));
    QFormLayout *form = scrollingForm(body(), 560, this);
    // The rows' controls are children of this scrolled widget, and showPreset() finds the form
    // again through m_repeat's parent.
    QWidget *content = form->parentWidget();

    form->addRow(groupHeader(QStringLiteral("The task"), content));
    auto *title = lineEdit(QStringLiteral("title"), m_fields.title, QStringLiteral("Update dependencies"), content);
    form->addRow(QStringLiteral("Title"), title);
    auto *details = new QPlainTextEdit(m_fields.details, content);
    details->setObjectName(QStringLiteral("description"));
    styleBorderedField(details);
    details->setFixedHeight(70);
    // Tab moves on to the next field instead of typing a tab into the description.
    details->setTabChangesFocus(true);
    styleScrollBars(details);
    form->addRow(QStringLiteral("Description"), details);
    auto *labels = keptChips(QStringLiteral("label"), QStringLiteral("labels"), content, [this](const QStringList &list) {
        m_fields.labels = list;
        changed();
    });
    form->addRow(QStringLiteral("Labels"), labels);
    // "None" carries 0 and P1 to P4 carry 1 to 4, the numbers that m_fields.priority holds.
    auto *priority = new Picker(content);
    priority->setObjectName(QStringLiteral("priority"));
    priority->addChoice(QStringLiteral("None"), 0);
    for (int p = 1; p <= 4; ++p)
        priority->addChoice(QStringLiteral("P%1").arg(p), p);
    // With a stored 7, for example, the picker shows nothing selected while m_fields.priority
    // remains 7 until a choice is picked.
    if (!priority->showValue(int(m_fields.priority)))
        priority->setCurrentIndex(-1); // a priority none of the choices has
    form->addRow(QStringLiteral("Priority"), priority);
    auto *landsIn = stateOptionsPicker(*m_config, m_fields.state, content);
    form->addRow(QStringLiteral("Lands in"), landsIn);

    form->addRow(groupHeader(QStringLiteral("When"), content));
    m_repeat = new Picker(content);
    m_repeat->setObjectName(QStringLiteral("repeat"));
    // A title's position is its picker value and is cast straight to CronPreset::Frequency when
    // picked. The order must match the enumerators, so a new frequency needs its title at the same
    // position.
    const QStringList frequencyTitles{QStringLiteral("Every hour"), QStringLiteral("Every day"), QStringLiteral("Weekdays"),
                                      QStringLiteral("Every week"), QStringLiteral("Every month"), QStringLiteral("Custom (cron)")};
    for (int i = 0; i < frequencyTitles.size(); ++i)
        m_repeat->addChoice(frequencyTitles[i], i);
    form->addRow(QStringLiteral("Repeat"), m_repeat);
    // Shown for the hourly frequency only. The label pads to two digits: 5 reads "At minute :05".
    m_minute = new Stepper(0, 59, 1, [](qint64 m) { return QString::asprintf("At minute :%02d", int(m)); }, content);
    m_minute->setMinimumWidth(170);
    m_minute->setObjectName(QStringLiteral("minute"));
    // The row pointers name the widget that was given to addRow(), since setRowVisible() looks a
    // row up by that widget. For the cron row this is the box around the line edit and its
    // caption, not the line edit.
    m_minuteRow = m_minute;
    form->addRow(QString(), m_minute);
    m_day = new Picker(content);
    m_day->setObjectName(QStringLiteral("day"));
    // Days count from 0 for Sunday to 6 for Saturday, the way cron numbers them, and go into
    // preset.weekday as they are.
    int weekday = 0;
    for (const char *day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
        m_day->addChoice(QString::fromLatin1(day), weekday++);
    m_dayRow = m_day;
    form->addRow(QStringLiteral("Day"), m_day);
    // Stops at 28 because February can have no more days; a later day would leave some months
    // without a run.
    m_monthDay = new Stepper(1, 28, 1, [](qint64 d) { return QStringLiteral("On day ") + QString::number(d); }, content);
    m_monthDay->setMinimumWidth(170);
    m_monthDay->setObjectName(QStringLiteral("dayOfMonth"));
    m_monthDayRow = m_monthDay;
    form->addRow(QString(), m_monthDay);
    // A time of day as "HH:mm"; anything else cannot be typed.
    m_at = new TextField(QStringLiteral("09:00"), content);
    m_at->setObjectName(QStringLiteral("at"));
    m_at->setMaximumWidth(90);
    // The hour may have one digit, so "9:30" passes as well as "09:30", while "24:00" and "9:60"
    // are refused. The edit handler further down pads the short form before parsing it.
    m_at->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("([01]?\\d|2[0-3]):[0-5]\\d")), m_at));
    m_atRow = m_at;
    form->addRow(QStringLiteral("At"), m_at);
    auto *cronBox = new QWidget(content);
    auto *cronColumn = new QVBoxLayout(cronBox);
    cronColumn->setContentsMargins(0, 0, 0, 0);
    m_cron = lineEdit(QStringLiteral("cron"), QString(), QStringLiteral("0 9 * * MON"), cronBox);
    setUiFont(m_cron, uiFont(12, QFont::Normal, true));
    cronColumn->addWidget(m_cron);
    cronColumn->addWidget(captionLabel(QStringLiteral("Minute, hour, day of month, month, day of week. Names (MON, JAN), ranges (1-5), "
                                                      "lists (1,15) and steps (*/15) work."),
                                       cronBox));
    m_cronRow = cronBox;
    form->addRow(QStringLiteral("Cron"), cronBox);
    // Left empty here; changed() writes the coming runs into it.
    m_nextRuns = captionLabel(QString(), content, {.pixelSize = 11});
    m_nextRuns->setObjectName(QStringLiteral("nextRuns"));
    form->addRow(QStringLiteral("Next runs"), m_nextRuns);
    form->addRow(captionLabel(QStringLiteral("In ") + (isRemote ? QStringLiteral("the server's") : QStringLiteral("this computer's"))
                                  + QStringLiteral(" time zone. A run missed while ")
                                  + (isRemote ? QStringLiteral("the server was down") : QStringLiteral("the computer was asleep or the app closed"))
                                  + QStringLiteral(" happens once when it's back."),
                              content));

    auto *name = lineEdit(QStringLiteral("name"), m_fields.name, QStringLiteral("dependency-updates"), content);
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(captionLabel(QStringLiteral("Letters, digits, - _ and . — used in the logs")
                                  + (isRemote ? QStringLiteral(" and the webhook URL") : QString()) + QStringLiteral("."),
                              content));

    labels->setValues(m_fields.labels);
    // Needs all the preset's controls and rows to exist. It runs before the connections below, so
    // showing the stored preset is not taken for an edit.
    showPreset();

    connect(title, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_fields.title = text;
        changed();
    });
    connect(details, &QPlainTextEdit::textChanged, this, [this, details] {
        m_fields.details = details->toPlainText();
        changed();
    });
    connect(priority, &Picker::picked, this, [this](const QVariant &value) {
        m_fields.priority = value.toInt();
        changed();
    });
    connect(landsIn, &Picker::picked, this, [this](const QVariant &value) {
        m_fields.state = value.toString();
        changed();
    });
    connect(name, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_fields.name = text;
        changed();
    });
    // Only the frequency changes here. The hour, minute, day and cron text of the preset stay as
    // they were, so going to another frequency and back loses none of them.
    connect(m_repeat, &Picker::picked, this, [this](const QVariant &value) {
        m_fields.preset.frequency = CronPreset::Frequency(value.toInt());
        // A blank cron text is replaced by the default preset's expression, so the field opens
        // with something that works. This has to happen before showPreset(), which copies the text
        // into the field. A cron text typed earlier is kept.
        if (m_fields.preset.frequency == CronPreset::Frequency::custom && m_fields.preset.custom.trimmed().isEmpty())
            m_fields.preset.custom = ScheduleFields::defaultPreset().cronText();
        showPreset();
        changed();
    });
    // Hourly runs and runs at a time of day share preset.minute. A minute set here therefore turns
    // up in the "At" field when the frequency is changed, through showPreset().
    connect(m_minute, &Stepper::edited, this, [this](qint64 minute) {
        m_fields.preset.minute = int(minute);
        changed();
    });
    connect(m_day, &Picker::picked, this, [this](const QVariant &day) {
        m_fields.preset.weekday = day.toInt();
        changed();
    });
    connect(m_monthDay, &Stepper::edited, this, [this](qint64 day) {
        m_fields.preset.dayOfMonth = int(day);
        changed();
    });
    // Listens to textEdited, which only typing emits, so a time put there by showPreset() does not
    // come back as an edit.
    connect(m_at, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Taken once it reads as a whole time; a half-typed one waits.
        const QTime time = QTime::fromString(text.size() == 4 ? u'0' + text : text, QStringLiteral("HH:mm"));
        // "9:30" has four characters and is padded to "09:30". A half-typed "09:3" also has four,
        // becomes "009:3" and fails to parse. Until the text is a whole time, the preset keeps the
        // last valid one.
        if (!time.isValid())
            return;
        m_fields.preset.hour = time.hour();
        m_fields.preset.minute = time.minute();
        // Keeps the hourly stepper in step with the shared minute: after "09:45" it holds 45,
        // ready if "Every hour" is picked next.
        m_minute->showValue(m_fields.preset.minute);
        changed();
    });
    connect(m_cron, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_fields.preset.custom = text;
        changed();
    });
    // The callback returns nothing when the item was stored, and the sheet closes. Otherwise it
    // returns the reason, which is shown while the sheet stays open with the edits intact.
    connect(this, &EditorSheet::saveRequested, this, [this] {
        if (const auto refused = m_onSave(m_fields.value(m_draft)))
            showSaveError(*refused);
        else
            accept();
    });
    // The first run fills in the next runs and the problems for the prefilled values, before
    // anything has been edited.
    changed();
}

// Copies the preset into the controls, hidden ones included, and shows just the rows that its
// frequency uses. It never writes to m_fields, so it can be called again after any change to the
// preset.
void ScheduleEditorSheet::showPreset()
{
    const CronPreset &preset = m_fields.preset;
    m_repeat->showValue(int(preset.frequency));
    m_minute->showValue(preset.minute);
    m_day->showValue(std::clamp(preset.weekday, 0, 6));
    m_monthDay->showValue(preset.dayOfMonth);
    // An hour or minute out of range would make an invalid QTime, whose text is empty. Clamping
    // affects only what is shown: a stored hour of 25 appears as 23, and the preset itself is not
    // altered.
    m_at->showText(QTime(std::clamp(preset.hour, 0, 23), std::clamp(preset.minute, 0, 59)).toString(QStringLiteral("HH:mm")));
    // setText() emits textChanged, whose handler would run changed() in the middle of this update.
    // The comparison avoids setting the same text again, which would move the cursor to the end.
    const QSignalBlocker cron(m_cron);
    if (m_cron->text() != preset.custom)
        m_cron->setText(preset.custom);
    using F = CronPreset::Frequency;
    // The cast holds because m_repeat sits directly in the widget that scrollingForm() gave a
    // QFormLayout. Putting the picker inside a box of its own would break it.
    auto *form = static_cast<QFormLayout *>(m_repeat->parentWidget()->layout());
    // Daily and weekday runs show only "At"; weekly adds the day and monthly the day of the month.
    // Hourly shows only the minute and custom only the cron text. Hiding a row also causes the
    // layout request that makes FormHeight fit the sheet again.
    form->setRowVisible(m_minuteRow, preset.frequency == F::hourly);
    form->setRowVisible(m_dayRow, preset.frequency == F::weekly);
    form->setRowVisible(m_monthDayRow, preset.frequency == F::monthly);
    form->setRowVisible(m_atRow, preset.frequency != F::hourly && preset.frequency != F::custom);
    form->setRowVisible(m_cronRow, preset.frequency == F::custom);
}

// Runs after each accepted edit. The clock is read anew each time, so the runs listed are those
// after this moment and not after the sheet was opened.
void ScheduleEditorSheet::changed()
{
    m_nextRuns->setText(ScheduleFields::nextRunsText(m_fields.nextRuns(m_clock.now(), m_clock.zone), m_clock.zone));
    setProblems(m_fields.problems(m_draft, m_taken));
}

// Returns the text as changed() last wrote it; time passing alone does not refresh it.
QString ScheduleEditorSheet::nextRunsShown() const
{
    return m_nextRuns->text();
}

// The kind picks the symbol, the title and the set of fields: a new watcher reads "Watch CI
// (GitHub Actions)", an existing Sentry one "Edit Sentry errors". The base class reads `draft`
// before it is moved into m_draft, and prefill uses the moved-to members, which must be declared
// before m_fields.
WatchEditorSheet::WatchEditorSheet(WatchDraft draft, std::shared_ptr<const ServiceConfig> config, std::optional<QString> defaultRepo,
                                   QSet<QString> takenNames, Save onSave, QWidget *parent)
    : EditorSheet(draft.kind == SignalSettings::WatchKind::sentry ? QStringLiteral("ant") : QStringLiteral("checkmark.circle.badge.xmark"),
                  (draft.index ? QStringLiteral("Edit ") : QStringLiteral("Watch "))
                      + (draft.kind == SignalSettings::WatchKind::sentry ? QStringLiteral("Sentry errors") : QStringLiteral("CI (GitHub Actions)")),
                  580, parent)
    , m_draft(std::move(draft))
    , m_config(std::move(config))
    , m_defaultRepo(std::move(defaultRepo))
    , m_taken(std::move(takenNames))
    , m_onSave(std::move(onSave))
    , m_fields(WatchFields::prefill(m_draft, m_taken))
{
    setObjectName(QStringLiteral("watchEditor"));
    const bool sentry = m_draft.kind == SignalSettings::WatchKind::sentry;
    body()->addWidget(captionLabel(sentry ? QStringLiteral("Each new unresolved Sentry issue becomes a task, with its stack trace. The first "
                                                           "check only notes the issues that already exist.")
                                          : QStringLiteral("When the latest run of a workflow on the branch fails, a task is created with the "
                                                           "failed jobs and the end of their logs. New failures are added to the same task "
                                                           "until it's done."),
                                   this, {.pixelSize = 11}));
    QFormLayout *form = scrollingForm(body(), 520, this);
    QWidget *content = form->parentWidget();
    // Adds a labelled line edit tied to one string of m_fields. The member pointer serves twice,
    // to read the prefilled text and to store each edit. The inner lambda copies that pointer, so
    // it stays valid after the constructor has returned.
    const auto text = [this, content, form](const QString &label, const QString &name, QString WatchFields::*field, const QString &placeholder) {
        auto *edit = lineEdit(name, m_fields.*field, placeholder, content);
        form->addRow(label, edit);
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString &value) {
            m_fields.*field = value;
            changed();
        });
        return edit;
    };
    if (sentry) {
        form->addRow(groupHeader(QStringLiteral("Sentry"), content));
        text(QStringLiteral("Organization"), QStringLiteral("org"), &WatchFields::org, QStringLiteral("acme"));
        text(QStringLiteral("Project"), QStringLiteral("project"), &WatchFields::project, QStringLiteral("web"));
        text(QStringLiteral("Search"), QStringLiteral("query"), &WatchFields::query, QStringLiteral("is:unresolved"));
        // 1 reads "Every new issue", 25 reads "Issues seen 25+ times".
        m_minEvents = new Stepper(1, 10000, 1, [](qint64 n) {
            return n == 1 ? QStringLiteral("Every new issue") : QStringLiteral("Issues seen ") + QString::number(n) + QStringLiteral("+ times");
        }, content);
        m_minEvents->setObjectName(QStringLiteral("minEvents"));
        m_minEvents->setMinimumWidth(200);
        // A stored value outside the range shows as it is until the stepper is touched.
        m_minEvents->setRange(std::min<qint64>(1, m_fields.minEvents), std::max<qint64>(10000, m_fields.minEvents));
        // The range is widened before the value is shown: a stored 50000 makes it 1 to 50000, a
        // stored 0 makes it 0 to 10000.
        m_minEvents->showValue(m_fields.minEvents);
        form->addRow(QString(), m_minEvents);
        connect(m_minEvents, &Stepper::edited, this, [this](qint64 n) {
            m_fields.minEvents = n;
            changed();
        });
        text(QStringLiteral("Sentry address"), QStringLiteral("url"), &WatchFields::url,
             QStringLiteral("https://sentry.io (or a regional or self-hosted address)"));
    } else {
        form->addRow(groupHeader(QStringLiteral("GitHub Actions"), content));
        // The default repository is only a placeholder. m_fields.repo stays blank until something
        // is typed, and problems() is given the default separately.
        text(QStringLiteral("Repository"), QStringLiteral("repo"), &WatchFields::repo, m_defaultRepo.value_or(QStringLiteral("owner/name")));
        // The configured base branch likewise appears as a hint and is not copied into the field.
        text(QStringLiteral("Branch"), QStringLiteral("branch"), &WatchFields::branch, m_config->git.base.value_or(QStringLiteral("main")));
        auto *workflows = keptChips(QStringLiteral("ci.yml"), QStringLiteral("workflows"), content, [this](const QStringList &list) {
            m_fields.workflows = list;
            changed();
        });
        workflows->setValues(m_fields.workflows);
        form->addRow(QStringLiteral("Workflows"), workflows);
        form->addRow(captionLabel(QStringLiteral("Empty: every workflow on the branch. Use file names (ci.yml) or workflow names."), content));
    }

    form->addRow(groupHeader(QString(), content));
    auto *every = new Picker(content);
    every->setObjectName(QStringLiteral("every"));
    for (const QString &choice : WatchFields::everyChoices())
        every->addChoice(WatchFields::intervalText(choice), choice);
    // An interval that isn't among the offered choices gets an entry of its own, with the stored
    // text as both title and value. Without it, showValue() would find nothing to select.
    if (!WatchFields::everyChoices().contains(m_fields.every))
        every->addChoice(m_fields.every, m_fields.every);
    every->showValue(m_fields.every);
    form->addRow(QStringLiteral("Check every"), every);
    connect(every, &Picker::picked, this, [this](const QVariant &value) {
        m_fields.every = value.toString();
        changed();
    });
    text(QStringLiteral("Token variable"), QStringLiteral("token"), &WatchFields::tokenVar, WatchFields::tokenPlaceholder(m_draft.kind));
    auto *tokenHelp = captionLabel(QString(), content);
    // Inline code ("`gh auth token`") shows as code, not with its backticks.
    setInlineMarkdownText(tokenHelp, sentry ? QStringLiteral("An internal integration token with event:read and project:read. Set its value in "
                                                             "Project → Environment (or the server's project secrets); it's never written here.")
                                            : QStringLiteral("Needs read access to Actions. Empty: GITHUB_TOKEN, CORVANE_GITHUB_TOKEN, GH_TOKEN, "
                                                             "then `gh auth token`. Values come from Project → Environment (or the server's "
                                                             "project secrets)."));
    form->addRow(tokenHelp);

    form->addRow(groupHeader(QStringLiteral("The task"), content));
    auto *labels = keptChips(QStringLiteral("label"), QStringLiteral("labels"), content, [this](const QStringList &list) {
        m_fields.labels = list;
        changed();
    });
    labels->setValues(m_fields.labels);
    form->addRow(QStringLiteral("Labels"), labels);
    auto *landsIn = stateOptionsPicker(*m_config, m_fields.state, content);
    form->addRow(QStringLiteral("Lands in"), landsIn);
    connect(landsIn, &Picker::picked, this, [this](const QVariant &value) {
        m_fields.state = value.toString();
        changed();
    });
    // changed() decides whether this shows, so the label has to exist before the call that ends
    // the constructor.
    m_warning = symbolText(QStringLiteral("exclamationmark.shield.fill"),
                           QStringLiteral("CI logs and error messages are written by others. Tasks that start right away run them past no one."),
                           brandAmber(), 11, content);
    m_warning->setObjectName(QStringLiteral("activeStateWarning"));
    form->addRow(m_warning);
    text(QStringLiteral("Name"), QStringLiteral("name"), &WatchFields::name, sentry ? QStringLiteral("errors") : QStringLiteral("ci"));
    // Works as in the schedule sheet: a returned reason is shown and the sheet stays open, no
    // reason closes it.
    connect(this, &EditorSheet::saveRequested, this, [this] {
        if (const auto refused = m_onSave(m_fields.save(m_draft)))
            showSaveError(*refused);
        else
            accept();
    });
    // Also settles whether the warning is visible for the prefilled state.
    changed();
}

// The warning follows the state held in this sheet's fields and shows only if the config counts
// that state as active. With no state set it is hidden and the config is not asked.
void WatchEditorSheet::changed()
{
    m_warning->setVisible(!m_fields.state.isEmpty() && m_config->isActiveState(m_fields.state));
    setProblems(m_fields.problems(m_draft, m_defaultRepo, m_taken));
}

// Lays out the section without any data; update() fills in the rows, pickers and notes. The rows'
// signals carry an index that is used as the item's position in the document's list.
SignalsSettingsSection::SignalsSettingsSection(DocumentBinding binding, QWidget *parent)
    : FormSection(QStringLiteral("Schedules & watchers"), QStringLiteral("dot.radiowaves.left.and.right"), QString(), parent)
    , m_binding(std::move(binding))
{
    setObjectName(QStringLiteral("signals"));
    auto *schedules = new QWidget(this);
    auto *scheduleColumn = new QVBoxLayout(schedules);
    scheduleColumn->setContentsMargins(0, 0, 0, 0);
    scheduleColumn->setSpacing(6);
    m_schedules = new ItemRows(schedules);
    m_schedules->setObjectName(QStringLiteral("scheduleRows"));
    scheduleColumn->addWidget(m_schedules);
    auto *addSchedule = addButton(QStringLiteral("Add schedule"), schedules);
    addSchedule->setObjectName(QStringLiteral("addSchedule"));
    scheduleColumn->addWidget(addSchedule, 0, Qt::AlignLeft);
    takeRowWidth(schedules);
    // The row is kept because update() writes its help text, which depends on whose time zone
    // applies.
    m_schedulesRow = addRow(QStringLiteral("Schedules"), QString(), schedules);

    auto *watches = new QWidget(this);
    auto *watchColumn = new QVBoxLayout(watches);
    watchColumn->setContentsMargins(0, 0, 0, 0);
    watchColumn->setSpacing(6);
    m_watches = new ItemRows(watches);
    m_watches->setObjectName(QStringLiteral("watchRows"));
    watchColumn->addWidget(m_watches);
    auto *watchButtons = new QHBoxLayout;
    watchButtons->setSpacing(8);
    auto *watchCI = addButton(QStringLiteral("Watch CI"), watches);
    watchCI->setObjectName(QStringLiteral("watchCI"));
    auto *watchSentry = addButton(QStringLiteral("Watch Sentry"), watches);
    watchSentry->setObjectName(QStringLiteral("watchSentry"));
    watchButtons->addWidget(watchCI);
    watchButtons->addWidget(watchSentry);
    watchButtons->addStretch(1);
    watchColumn->addLayout(watchButtons);
    takeRowWidth(watches);
    addRow(QStringLiteral("Watchers"), QStringLiteral("Poll GitHub Actions or Sentry with your own token."), watches);

    m_landing = new Picker(this);
    m_landing->setObjectName(QStringLiteral("landingState"));
    addRow(QStringLiteral("New tasks land in"), QStringLiteral("Backlog: a person decides before an agent starts. A signal can override this."),
           m_landing);
    m_cap = new Stepper(1, 200, 1, {}, this);
    m_cap->setObjectName(QStringLiteral("maxTasksPerDay"));
    addRow(QStringLiteral("At most per day"), QStringLiteral("New tasks from all signals in this project."), m_cap);
    // update() shows this only for projects whose tracker kind is "github".
    m_github = captionLabel(QStringLiteral("On GitHub Issues, held tasks get the triage label, so they aren't started until someone removes it."),
                            this, {.pixelSize = 11});
    contentLayout()->addWidget(m_github);
    m_problems = new ProblemList(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    contentLayout()->addWidget(m_problems);

    connect(addSchedule, &QAbstractButton::clicked, this, &SignalsSettingsSection::beginAddSchedule);
    connect(watchCI, &QAbstractButton::clicked, this, [this] { beginAddWatch(SignalSettings::WatchKind::githubActions); });
    connect(watchSentry, &QAbstractButton::clicked, this, [this] { beginAddWatch(SignalSettings::WatchKind::sentry); });
    connect(m_schedules, &ItemRows::editRequested, this, &SignalsSettingsSection::beginEditSchedule);
    // Removal goes straight to the document, with no sheet in between. The handler leaves the rows
    // alone; they are read again in update().
    connect(m_schedules, &ItemRows::removeRequested, this, [this](int index) { scheduleList().remove(m_binding, index); });
    connect(m_watches, &ItemRows::editRequested, this, &SignalsSettingsSection::beginEditWatch);
    connect(m_watches, &ItemRows::removeRequested, this, [this](int index) { watchList().remove(m_binding, index); });
    // "Backlog" is written as no value, so the document doesn't spell out that choice. The
    // comparison is exact, and another state is stored by its name.
    connect(m_landing, &Picker::picked, this, [this](const QVariant &value) {
        const QString state = value.toString();
        m_binding.write(statePath, state == QLatin1String("Backlog") ? std::nullopt : std::optional<JSONValue>(JSONValue(state)));
    });
    // 10 is handled the same way: picking it writes no value, while 25 is written as the number
    // 25.
    connect(m_cap, &Stepper::edited, this, [this](qint64 cap) {
        m_binding.write(capPath, cap == 10 ? std::nullopt : std::optional<JSONValue>(JSONValue(cap)));
    });
}

// Takes the current settings and redraws the section from them and from the document. It can be
// called repeatedly, and sheets already open keep what they were given.
void SignalsSettingsSection::update(const ServiceConfig &config, const std::optional<QString> &defaultRepo, bool isRemote)
{
    // A fresh shared copy is made on each call. An open sheet holds on to the config it was
    // created with, so replacing this pointer does not pull it away.
    m_config = std::make_shared<const ServiceConfig>(config);
    m_defaultRepo = defaultRepo;
    m_isRemote = isRemote;
    setNote(QStringLiteral("Create tasks without a ticket: on a schedule, when CI fails on your base branch, or when Sentry sees a new "
                           "error. They run ")
            + (isRemote ? QStringLiteral("on the server") : QStringLiteral("on this computer while the app is open"))
            + QStringLiteral(", while the project is started."));
    // The second label found in the row is taken to be its help text, so the order of the row's
    // children matters. With fewer than two labels nothing is written.
    if (const QList<QLabel *> labels = m_schedulesRow->findChildren<QLabel *>(); labels.size() > 1)
        labels[1]->setText(QStringLiteral("In ") + (isRemote ? QStringLiteral("the server's") : QStringLiteral("this computer's"))
                           + QStringLiteral(" time zone."));

    // The document and the time are read once, so both lists come from the same document and the
    // schedules' next runs are all counted from the same moment.
    const WorkflowDocument doc = m_binding.document();
    const QDateTime now = m_clock.now();
    QList<ItemRowText> schedules;
    // Each item adds exactly one row, in document order. The edit and remove handlers depend on
    // this, since they use the row's index to find the item.
    for (const JSONValue &item : scheduleList().read(doc))
        schedules.append(scheduleRow(item, config, now, m_clock.zone));
    m_schedules->setRows(schedules);
    QList<ItemRowText> watches;
    for (const JSONValue &item : watchList().read(doc))
        watches.append(watchRow(item, defaultRepo));
    m_watches->setRows(watches);

    const QString landing = projectLandingState(config);
    QList<StateOption> options;
    for (const QString &state : landingStateChoices(config, landing))
        options.append(landingStateOption(state, config));
    // Signals are blocked inside this call, so showing the configured state does not write it back
    // to the document.
    showStateOptions(m_landing, options, landing);
    m_cap->showValue(config.signals.maxTasksPerDay);
    m_github->setVisible(config.tracker.kind == QLatin1String("github"));
    m_problems->setProblems(config.signals.problems);
}

// The draft has no index, so this adds an item. It has no stored name to leave out, and all names
// in the document count as taken.
void SignalsSettingsSection::beginAddSchedule()
{
    openScheduleSheet(ItemDraft{}, signalNamesInUse(m_binding.document(), std::nullopt));
}

// Reads the list again instead of relying on the rows, because the document may have changed since
// they were drawn. An index that no longer fits opens nothing.
void SignalsSettingsSection::beginEditSchedule(int index)
{
    const JSONValue::Array items = scheduleList().read(m_binding.document());
    // The item's own name is left out of the taken ones, so saving without renaming is not
    // reported as a duplicate.
    if (index >= 0 && index < items.size())
        openScheduleSheet(ItemDraft{QUuid::createUuid(), index, items[index]},
                          signalNamesInUse(m_binding.document(), memberText(items[index], QStringLiteral("name"))));
}

// The button pressed fixes the kind. With no index and no stored value, the sheet opens as a new
// watcher.
void SignalsSettingsSection::beginAddWatch(SignalSettings::WatchKind kind)
{
    WatchDraft draft;
    draft.kind = kind;
    openWatchSheet(draft, signalNamesInUse(m_binding.document(), std::nullopt));
}

// The kind comes from the stored item. As with schedules, the index is checked against the list as
// it is now, and the item's own name does not count as taken.
void SignalsSettingsSection::beginEditWatch(int index)
{
    const JSONValue::Array items = watchList().read(m_binding.document());
    if (index >= 0 && index < items.size())
        openWatchSheet(WatchDraft{QUuid::createUuid(), index, watchKindOf(items[index]), items[index]},
                       signalNamesInUse(m_binding.document(), memberText(items[index], QStringLiteral("name"))));
}

// Opens the one schedule sheet this section keeps and remembers which draft is being edited until
// that sheet finishes.
void SignalsSettingsSection::openScheduleSheet(const ItemDraft &draft, const QSet<QString> &taken)
{
    // The earlier sheet is closed before the new draft is recorded, so its finished handler clears
    // the old draft and not the new one.
    if (m_scheduleSheet)
        m_scheduleSheet->close();
    m_editingSchedule = draft;
    // The callback copies the draft because it runs long after this function and its reference
    // argument are gone. The draft's index tells the list where the saved item belongs.
    auto *sheet = new ScheduleEditorSheet(draft, m_config, taken, m_isRemote, m_clock,
                                          [this, draft](const JSONValue &item) { return scheduleList().save(m_binding, item, draft); }, this);
    m_scheduleSheet = sheet;
    // Comparing ids means a sheet that finishes late cannot clear the draft of one opened after
    // it.
    connect(sheet, &QDialog::finished, this, [this, id = draft.id] {
        if (m_editingSchedule && m_editingSchedule->id == id)
            m_editingSchedule.reset();
    });
    // open() returns at once instead of waiting as exec() does, so the outcome arrives through the
    // callback and the finished signal.
    sheet->open();
}

// The watcher counterpart of openScheduleSheet(), with a sheet and draft of its own. A schedule
// sheet and a watch sheet do not close each other.
void SignalsSettingsSection::openWatchSheet(const WatchDraft &draft, const QSet<QString> &taken)
{
    if (m_watchSheet)
        m_watchSheet->close();
    m_editingWatch = draft;
    // ItemList saves by ItemDraft, so the id, index and stored value are carried over. The kind is
    // left behind because only the sheet needs it, to build the value.
    const ItemDraft position{draft.id, draft.index, draft.raw};
    auto *sheet = new WatchEditorSheet(draft, m_config, m_defaultRepo, taken,
                                       [this, position](const JSONValue &item) { return watchList().save(m_binding, item, position); }, this);
    m_watchSheet = sheet;
    // Here too the id check keeps an earlier sheet from clearing the draft of a later one.
    connect(sheet, &QDialog::finished, this, [this, id = draft.id] {
        if (m_editingWatch && m_editingWatch->id == id)
            m_editingWatch.reset();
    });
    sheet->open();
}

} // namespace corvane
