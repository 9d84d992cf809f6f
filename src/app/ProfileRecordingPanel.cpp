/*
 * Shows a one-line panel under the result chart that records live profiles to a CSV file and
 * replays such a file onto the chart. Recording starts from the page's Save Data menu through a
 * save dialog and a limit dialog; each OnProfile call then appends one profile until a limit, a
 * stop or a write error. Replay reads and rebuilds every profile first, copies the recording's
 * controls onto the page, then shows one profile at a time, stepped by buttons, arrow keys or a
 * single-shot timer re-armed with the recorded gaps. ShowState realigns the label, buttons and
 * visibility after each change.
 */
#include "ProfileRecordingPanel.h"

#include "ResultPage.h"
#include "WidgetMaking.h"
#include "sensor/ParameterMap.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <qcustomplot.h>

namespace zq455 {

namespace {

// Pairs of description and pattern separated by bars, shared by the save and the open dialog.
constexpr const char* RECORDING_FILTER = "Profile recordings(*.csv)|*.csv|All files(*.*)|*.*";

QString FileName(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

} // namespace

TRecordLimitDialog::TRecordLimitDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("Form_Record_Limit");
    setWindowTitle("Record profiles");
    SpinEdit_Record_Profiles = Named(new QSpinBox(this), "SpinEdit_Record_Profiles");
    // OnProfile tests each limit only when it is nonzero, so 0 in either box disables that limit.
    SpinEdit_Record_Profiles->setRange(0, 10000000);
    SpinEdit_Record_Seconds = Named(new QSpinBox(this), "SpinEdit_Record_Seconds");
    // At most 86400 seconds, one day; times 1000 that still fits the 32-bit milliseconds OnProfile
    // compares with.
    SpinEdit_Record_Seconds->setRange(0, 86400);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QFormLayout(this);
    layout->addRow(new QLabel("Record until stopped, or stop by itself after (0 = no limit):", this));
    layout->addRow("Profiles:", SpinEdit_Record_Profiles);
    layout->addRow("Seconds:", SpinEdit_Record_Seconds);
    layout->addRow(buttons);
}

TProfileRecordingPanel::TProfileRecordingPanel(TResultPage& page) : QFrame(&page), Page(page) {
    setObjectName("Panel_Recording");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // one line under the chart
    SaveDialogRecording = std::make_unique<TFileDialog>(page.Host.window, true);
    OpenDialogRecording = std::make_unique<TFileDialog>(page.Host.window, false);
    for (TFileDialog* dialog : {SaveDialogRecording.get(), OpenDialogRecording.get()}) {
        dialog->Filter = RECORDING_FILTER;
        dialog->DefaultExt = "csv";
    }
    Label_Recording = Named(new QLabel(this), "Label_Recording");
    auto button = [this](const char* name, const char* caption) {
        auto* b = Named(new QPushButton(caption, this), name);
        b->setFixedHeight(22);
        return b;
    };
    Button_Replay_Previous = button("Button_Replay_Previous", "Previous");
    Button_Replay_Play = button("Button_Replay_Play", "Play");
    Button_Replay_Next = button("Button_Replay_Next", "Next");
    Button_Replay_Close = button("Button_Replay_Close", "Close");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(Label_Recording, 1);
    for (QPushButton* b :
         {Button_Replay_Previous, Button_Replay_Play, Button_Replay_Next, Button_Replay_Close})
        layout->addWidget(b);
    connect(Button_Replay_Previous, &QPushButton::clicked, this, [this] { StepReplay(-1); });
    connect(Button_Replay_Next, &QPushButton::clicked, this, [this] { StepReplay(1); });
    connect(Button_Replay_Play, &QPushButton::clicked, this, [this] { PlayClick(); });
    connect(Button_Replay_Close, &QPushButton::clicked, this, [this] { EndReplay(); });

    Timer_Replay = Named(new QTimer(this), "Timer_Replay");
    // Single-shot because StepReplay starts it again for each gap, and the gaps between recorded
    // profiles differ.
    Timer_Replay->setSingleShot(true);
    connect(Timer_Replay, &QTimer::timeout, this, [this] {
        StepReplay(1);
        // StepReplay does not re-arm at the last profile, so the button goes back to Play here and
        // a later press starts over from the first profile.
        if (Replay_Index + 1 >= Replay.profiles.size())
            Button_Replay_Play->setText("Play"); // the end of the recording
    });

    QMenu* menu = Page.PopupMenu_Save_Data;
    MakeItem(menu, "Separator_Recording", "-");
    Record_Profiles = MakeItem(menu, "Record_Profiles", "Record...");
    Stop_Recording = MakeItem(menu, "Stop_Recording", "Stop recording");
    Replay_Profiles = MakeItem(menu, "Replay_Profiles", "Replay...");
    connect(Record_Profiles, &QAction::triggered, this, [this] { RecordClick(); });
    connect(Stop_Recording, &QAction::triggered, this, [this] { StopRecording(); });
    connect(Replay_Profiles, &QAction::triggered, this, [this] { ReplayClick(); });
    // What the menu offers follows the state when it opens.
    connect(menu, &QMenu::aboutToShow, this, [this] {
        // Recording needs a connected sensor, and a second recording cannot start while one runs.
        Record_Profiles->setEnabled(Page.Host.connected() && !Recording());
        Stop_Recording->setEnabled(Recording());
        Stop_Recording->setText(Recording() ? QString("Stop recording (%1 profiles)").arg(Recorder.Profiles())
                                            : QString("Stop recording"));
        // Replay is offered only while the page's result timer is stopped and nothing is
        // recording, the same test ReplayClick makes.
        Replay_Profiles->setEnabled(!Page.Timer_Result->isActive() && !Recording());
    });
    ShowState();
}

TProfileRecordingPanel::~TProfileRecordingPanel() = default;

void TProfileRecordingPanel::ShowState() {
    // The four replay buttons show only while replaying.
    const bool replaying = Replaying();
    for (QPushButton* b :
         {Button_Replay_Previous, Button_Replay_Play, Button_Replay_Next, Button_Replay_Close})
        b->setVisible(replaying);
    if (Recording())
        Label_Recording->setText(
            QString("Recording to %1: %2 profiles").arg(FileName(Recorder.Path())).arg(Recorder.Profiles()));
    else if (replaying) {
        // The clock counts from the recording's first profile, not from when measuring began.
        const uint32_t since_first = Replay.profiles[Replay_Index].time_ms - Replay.profiles.front().time_ms;
        // With the first profile at 1000 ms and the current one at 3500 ms the label shows 2.5 s;
        // the profile number shown is one-based.
        Label_Recording->setText(QString("Replay of %1: profile %2 of %3, %4 s")
                                     .arg(QFileInfo(Replay_Path).fileName())
                                     .arg(Replay_Index + 1)
                                     .arg(Replay.profiles.size())
                                     .arg(since_first / 1000.0, 0, 'f', 1));
    }
    // A finished or failed recording leaves its message in the label, which keeps the panel
    // visible afterwards; EndReplay clears the label so the panel can hide.
    setVisible(Recording() || replaying || !Label_Recording->text().isEmpty());
}

void TProfileRecordingPanel::RecordClick() {
    if (!Page.Host.connected() || Recording())
        return;
    // Any replay ends first, which also rescales the chart back to the connected sensor.
    EndReplay();
    TFileDialog& dialog = *SaveDialogRecording;
    dialog.InitialDir = Page.Host.data_folder();
    // Cancelling either dialog returns before any file is opened.
    if (!dialog.Execute())
        return;
    TRecordLimitDialog limits(Page.Host.window);
    if (Page.Host.show_modal(limits) != QDialog::Accepted)
        return;
    Record_Limit_Profiles = static_cast<uint32_t>(limits.SpinEdit_Record_Profiles->value());
    Record_Limit_Seconds = static_cast<uint32_t>(limits.SpinEdit_Record_Seconds->value());

    const uint16_t* id = Page.Host.identity;
    // The serial number is two 16-bit halves: low 2 and high 1 give 65538.
    const std::string who =
        "device type " + std::to_string(id[IDENTITY_DEVICE_TYPE]) + ", serial number " +
        std::to_string(id[IDENTITY_SERIAL_LO] + (static_cast<uint32_t>(id[IDENTITY_SERIAL_HI]) << 16));
    TProfileControls controls;
    controls.auto_centre = Page.Result_Auto;
    controls.x0_mm = Page.CSpinEditX->value();
    controls.dx_mm = Page.CSpinEdit1->value();
    controls.level_um = Page.CSpinEditLevel->value();
    controls.range_z = id[IDENTITY_RANGE_Z];
    controls.range_xemr = id[IDENTITY_RANGE_XEMR];
    // QFile::encodeName turns the chosen path into the local 8-bit file-name encoding; the
    // identity text and the current controls go into the file's comment.
    if (!Recorder.Open(QFile::encodeName(dialog.FileName).toStdString(), RecordingComment(who, controls))) {
        Stopped(QString::fromStdString(Recorder.Error()));
        return;
    }
    // The clock starts only once the file is open, so the times in the file count from the open,
    // not from when measuring began.
    Record_Clock.start();
    ShowState();
}

void TProfileRecordingPanel::OnProfile(const TProfileTick& tick) {
    if (!Recording())
        return;
    const auto ms = static_cast<uint32_t>(Record_Clock.elapsed());
    if (!Recorder.Append(ms, tick.points, tick.point_pairs)) {
        // A full disk: the file keeps the whole profiles written before it.
        Stopped(QString::fromStdString(Recorder.Error()));
        return;
    }
    // Each tick is appended before the limits are tested, so the profile that reaches a limit
    // stays in the file; with 10 seconds, the first profile at 10000 ms or later ends the
    // recording.
    if ((Record_Limit_Profiles && Recorder.Profiles() >= Record_Limit_Profiles) ||
        (Record_Limit_Seconds && ms >= Record_Limit_Seconds * 1000u)) {
        StopRecording();
        return;
    }
    // Refreshes the profile count in the label for every appended profile.
    ShowState();
}

void TProfileRecordingPanel::StopRecording() {
    if (!Recording())
        return;
    // Count and path are read before Close, and the message built from them replaces the recording
    // text once the file is closed.
    const uint32_t kept = Recorder.Profiles();
    const std::string path = Recorder.Path();
    // A failed close goes through Stopped, which shows the recorder's error.
    if (!Recorder.Close()) {
        Stopped(QString::fromStdString(Recorder.Error()));
        return;
    }
    Label_Recording->setText(QString("Recorded %1 profiles to %2").arg(kept).arg(FileName(path)));
    ShowState();
}

void TProfileRecordingPanel::Stopped(const QString& why) {
    // The non-empty label keeps the panel visible after ShowState; the error box is modal and
    // waits for the user.
    Label_Recording->setText("Recording stopped");
    ShowState();
    QMessageBox box(QMessageBox::Critical, APPLICATION_TITLE, why, QMessageBox::Ok, Page.Host.window);
    Page.Host.show_modal(box);
}

void TProfileRecordingPanel::ReplayClick() {
    // Checks again what the menu tested when it opened.
    if (Page.Timer_Result->isActive() || Recording())
        return;
    TFileDialog& dialog = *OpenDialogRecording;
    dialog.InitialDir = Page.Host.data_folder();
    if (!dialog.Execute())
        return;
    // The whole file is checked before the chart changes: a bad one leaves it as it was.
    TRecording recording;
    std::string message;
    const std::string path = QFile::encodeName(dialog.FileName).toStdString();
    // A failed read leaves ok false, so the loop is skipped and the reader's message is shown.
    bool ok = ReadProfileRecording(path, recording, message);
    const TProfileControls controls = RecordingControls(recording);
    std::vector<uint16_t> values;
    // Stops at the first profile that cannot be rebuilt; the message names that profile's index
    // and the reason.
    for (size_t k = 0; ok && k < recording.profiles.size(); ++k) {
        uint16_t pairs = 0;
        std::string reason;
        if (!RebuildReplyValues(recording.profiles[k], controls, values, pairs, reason)) {
            message = path + ": profile " + std::to_string(recording.profiles[k].index) + ": " + reason;
            ok = false;
        }
    }
    // An empty file is refused, since ShowReplayed and ShowState index profiles at Replay_Index
    // and front().
    if (ok && recording.profiles.empty()) {
        message = path + ": holds no profile";
        ok = false;
    }
    if (!ok) {
        QMessageBox box(QMessageBox::Critical, APPLICATION_TITLE, QString::fromStdString(message),
                        QMessageBox::Ok, Page.Host.window);
        Page.Host.show_modal(box);
        return;
    }
    // EndReplay runs only once the new file has passed every check, so a rejected file leaves any
    // current replay in place.
    EndReplay();
    Replay = std::move(recording);
    Replay_Path = dialog.FileName;
    Replay_Controls = controls;
    Replay_Index = 0;
    // The verdict colours as they were seen live: the recording's flatness settings.
    Page.CSpinEditLevel->setValue(controls.level_um);
    Page.CSpinEdit1->setValue(controls.dx_mm);
    Page.CSpinEditX->setValue(controls.x0_mm);
    Page.CheckBoxAuto->setChecked(controls.auto_centre);
    // The chart takes the recording's ranges, not the connected sensor's.
    Page.ScaleResultChart(controls.range_z, controls.range_xemr);
    ShowReplayed();
    // Focus on the panel lets keyPressEvent receive the arrow keys.
    setFocus();
}

void TProfileRecordingPanel::ShowReplayed() {
    std::vector<uint16_t> values;
    uint16_t pairs = 0;
    std::string reason;
    // The result is not checked: ReplayClick rebuilt every profile once before accepting the file.
    RebuildReplyValues(Replay.profiles[Replay_Index], Replay_Controls, values, pairs, reason);
    // Overwrites the first values.size() entries of the page's result values; ShowProfile then
    // draws them with the recording's ranges.
    std::copy(values.begin(), values.end(), Page.Result_Values.begin());
    Page.ShowProfile(pairs, Replay_Controls.range_z, Replay_Controls.range_xemr);
    ShowState();
}

void TProfileRecordingPanel::StepReplay(int step) {
    if (!Replaying())
        return;
    // Computed as signed long, so a step of -1 from index 0 gives -1 and is refused rather than
    // wrapping.
    const long next = static_cast<long>(Replay_Index) + step;
    if (next < 0 || next >= static_cast<long>(Replay.profiles.size()))
        return;
    Replay_Index = static_cast<size_t>(next);
    ShowReplayed();
    // Playing: the next profile after the time that lay between the two when recorded.
    if (Button_Replay_Play->text() == "Pause" && Replay_Index + 1 < Replay.profiles.size())
        Timer_Replay->start(static_cast<int>(Replay.profiles[Replay_Index + 1].time_ms -
                                             Replay.profiles[Replay_Index].time_ms));
}

void TProfileRecordingPanel::PlayClick() {
    // Playing needs at least two profiles, since each delay is the gap to the next one.
    if (Replay.profiles.size() < 2)
        return;
    // The button text holds the play state: pressing while it reads Pause stops the timer.
    if (Button_Replay_Play->text() == "Pause") {
        Timer_Replay->stop();
        Button_Replay_Play->setText("Play");
        return;
    }
    // At the last profile, Play starts again from the first.
    if (Replay_Index + 1 >= Replay.profiles.size()) {
        Replay_Index = 0; // from the start again
        ShowReplayed();
    }
    Button_Replay_Play->setText("Pause");
    Timer_Replay->start(
        static_cast<int>(Replay.profiles[Replay_Index + 1].time_ms - Replay.profiles[Replay_Index].time_ms));
}

void TProfileRecordingPanel::EndReplay() {
    if (!Replaying())
        return;
    Timer_Replay->stop();
    Button_Replay_Play->setText("Play");
    Replay = TRecording{};
    Label_Recording->clear();
    // Without a connected sensor the chart keeps the recording's scale.
    if (Page.Host.connected())
        Page.ScaleResultChart(Page.Host.identity[IDENTITY_RANGE_Z], Page.Host.identity[IDENTITY_RANGE_XEMR]);
    ShowState();
}

void TProfileRecordingPanel::keyPressEvent(QKeyEvent* event) {
    // Left and Right step only while replaying; other keys, and the arrows at other times, go to
    // QFrame.
    if (Replaying() && event->key() == Qt::Key_Left)
        StepReplay(-1);
    else if (Replaying() && event->key() == Qt::Key_Right)
        StepReplay(1);
    else
        QFrame::keyPressEvent(event);
}

} // namespace zq455
