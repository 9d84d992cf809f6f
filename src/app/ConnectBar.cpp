/*
 * Offers the sensor's connection choices: bit rate, network address and device. Selection reads
 * all three back into one TSensorConnection. Find runs the replaceable Scan over every listed bit
 * rate and addresses 0 to 31, then copies the first hit into the combo boxes. WaitForSensor starts
 * a 500 ms timer, and each tick probes a list of candidate ports for the awaited serial number. On
 * a match, the bar sets the combo boxes and passes the port name to the host's reconnect callback.
 */
#include "ConnectBar.h"

#include "WidgetMaking.h"
#include "WindowShared.h"
#include "link/ResultCodes.h"
#include "sensor/ParameterMap.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace zq455 {
namespace {

// The Part's way: the first USB device whose description is the sensor's.
QString DefaultEntry() {
    return "First sensor on USB";
}

} // namespace

// Builds the widgets at fixed positions, ticks Reconnect and installs the default Scan. The
// address list is left empty until FillNetAddressList runs, and until then Selection reads address
// 0.
TConnectBar::TConnectBar(THost host_value, QWidget* parent) : QFrame(parent), host(std::move(host_value)) {
    setObjectName("Panel_Connect");
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    Label_Connect_Baud = MakeLabel(this, "Label_Connect_Baud", "Baud rate:", 10, 8);
    ComboBox_Connect_Baud = Named(new QComboBox(this), "ComboBox_Connect_Baud");
    // Selection parses this text back into a number, so every item must be a plain decimal rate.
    for (const TBaudCode& entry : BAUD_CODES)
        ComboBox_Connect_Baud->addItem(QString::number(entry.baud));
    ComboBox_Connect_Baud->setGeometry(10, 25, 97, 22);
    Label_Connect_NetAddress = MakeLabel(this, "Label_Connect_NetAddress", "Net number of device:", 122, 8);
    ComboBox_Connect_NetAddress = Named(new QComboBox(this), "ComboBox_Connect_NetAddress");
    ComboBox_Connect_NetAddress->setGeometry(122, 25, 121, 22);
    ComboBox_Connect_NetAddress->setMaxVisibleItems(16);
    Button_Connect = MakeButton(this, "Button_Connect", "Connect", QRect(262, 16, 105, 28));
    // Right of the window's measuring buttons: which device, and Find.
    Label_Connect_Device = MakeLabel(this, "Label_Connect_Device", "Device:", 620, 8);
    ComboBox_Connect_Device =
        Named(new TDeviceList(this, SENSOR_USB_DESCRIPTION, DefaultEntry()), "ComboBox_Connect_Device");
    ComboBox_Connect_Device->setToolTip("The sensor to connect: the first by its USB description, one by its "
                                        "tty and FTDI serial number, or a serial port path typed in");
    ComboBox_Connect_Device->setGeometry(620, 25, 170, 22);
    Button_Connect_Find = MakeButton(this, "Button_Connect_Find", "Find...", QRect(798, 24, 72, 24));
    Button_Connect_Find->setToolTip("Try every bit rate and address for a sensor that does not answer");
    CheckBox_Connect_Reconnect = Named(new QCheckBox("Reconnect", this), "CheckBox_Connect_Reconnect");
    CheckBox_Connect_Reconnect->setGeometry(700, 5, 100, 18);
    CheckBox_Connect_Reconnect->setChecked(true);
    CheckBox_Connect_Reconnect->setToolTip(
        "After an unplug, wait for the same sensor (by its serial number) on "
        "any port and connect to it again");
    Timer_Reconnect = Named(new QTimer(this), "Timer_Reconnect");
    Timer_Reconnect->setInterval(500);
    connect(Timer_Reconnect, &QTimer::timeout, this, [this] { LookForSensor(); });
    // Unticking stops a wait that is under way. Ticking again does not start one; only
    // WaitForSensor starts the timer.
    connect(CheckBox_Connect_Reconnect, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            StopWaiting();
    });
    connect(Button_Connect_Find, &QPushButton::clicked, this, [this] { Button_Connect_FindClick(); });
    // Scan is a member function object, so it can be replaced. The default tries the BAUD_CODES
    // rates against addresses 0 to 31.
    Scan = [](const TSensorConnection& base, const TScanProgress& progress) {
        std::vector<uint32_t> rates;
        for (const TBaudCode& b : BAUD_CODES)
            rates.push_back(b.baud);
        std::vector<uint8_t> addresses;
        for (uint8_t a = 0; a < 32; ++a)
            addresses.push_back(a);
        return ScanForSensor(base, rates, addresses, true, progress);
    };
}

void TConnectBar::FillNetAddressList() {
    ComboBox_Connect_NetAddress->clear();
    // Each item's index equals its address. LookForSensor and Find depend on this when they select
    // an address with setCurrentIndex.
    for (int k = 0; k < 32; ++k)
        ComboBox_Connect_NetAddress->addItem(QString::number(k));
    ComboBox_Connect_NetAddress->setCurrentIndex(0);
}

void TConnectBar::RefreshDevices() {
    ComboBox_Connect_Device->Refresh();
}

TSensorConnection TConnectBar::Selection() const {
    TSensorConnection record;
    // A text that does not parse, or an empty list, gives 0.
    record.baud = ComboBox_Connect_Baud->currentText().toUInt();
    // The mask keeps the low byte, so a value above 255 wraps. For example, 300 becomes 44.
    record.address = static_cast<uint8_t>(ComboBox_Connect_NetAddress->currentText().toUInt() & 0xFF);
    const TDeviceList::TChoice choice = ComboBox_Connect_Device->Choice();
    record.mode = choice.mode;
    record.name = choice.name;
    return record;
}

void TConnectBar::SetDeviceChoiceEnabled(bool enabled) {
    ComboBox_Connect_Device->setEnabled(enabled);
    Button_Connect_Find->setEnabled(enabled);
}

// Stores what to wait for and starts polling. Each tick calls LookForSensor until a match is found
// or StopWaiting runs.
void TConnectBar::WaitForSensor(uint32_t serial, uint32_t baud, uint8_t address) {
    awaited_serial = serial;
    awaited_baud = baud;
    awaited_address = address;
    Timer_Reconnect->start();
}

void TConnectBar::StopWaiting() {
    Timer_Reconnect->stop();
}

bool TConnectBar::Waiting() const {
    return Timer_Reconnect->isActive();
}

void TConnectBar::LookForSensor() {
    // The name the engineer chose first (a typed path such as a stable udev link, or the list's
    // entry), then the sensor on USB by its description, then every sensor tty sysfs knows.
    const TSensorConnection chosen = Selection();
    // Duplicate candidates are not removed. If the chosen entry is the USB description, it is
    // probed twice each tick.
    std::vector<std::pair<uint32_t, std::string>> candidates = {{chosen.mode, chosen.name},
                                                                {LINK_MODE_USB, SENSOR_USB_DESCRIPTION}};
    for (const std::string& path : TDeviceList::Paths(SENSOR_USB_DESCRIPTION))
        candidates.emplace_back(LINK_MODE_COM, path);
    for (const auto& [mode, name] : candidates) {
        TZQ455Interface probe;
        TSensorConnection record;
        record.mode = mode;
        record.name = name;
        record.baud = awaited_baud;
        record.address = awaited_address;
        // The reply timeout is derived from the awaited bit rate, and short replies are requested,
        // so each candidate that stays silent costs little.
        record.reply_timeout_ms = ScanReplyTimeoutMs(awaited_baud);
        record.short_replies = true;
        uint16_t identity[IDENTITY_COUNT] = {};
        // A nonzero result from Open or ReadIdentity skips this candidate, and the next tick tries
        // again.
        if (probe.Open(record) || probe.ReadIdentity(identity))
            continue;
        // The serial is the low word plus the high word shifted up 16 bits. For example, LO = 1
        // and HI = 2 give 131073.
        if (identity[IDENTITY_SERIAL_LO] + (uint32_t(identity[IDENTITY_SERIAL_HI]) << 16) != awaited_serial)
            continue;
        // The probe is closed before the host reconnects, so the probe no longer holds the port
        // when the host opens it.
        probe.Close();
        StopWaiting();
        ComboBox_Connect_Baud->setCurrentText(QString::number(awaited_baud));
        ComboBox_Connect_NetAddress->setCurrentIndex(awaited_address);
        // Found where the engineer's choice points: the choice stays as it was.
        if (mode != chosen.mode || name != chosen.name)
            ComboBox_Connect_Device->SelectPath(QString::fromStdString(name));
        host.reconnect(name);
        return;
    }
}

void TConnectBar::Button_Connect_FindClick() {
    // A scan opens the port itself, so Find refuses while the sensor is connected.
    if (host.sensor_connected()) {
        QMessageBox box(QMessageBox::Information, APPLICATION_TITLE,
                        "Disconnect first: Find asks the device on its own.", QMessageBox::Ok, this);
        host.show_modal(box);
        return;
    }
    const TSensorConnection base = Selection();
    // The range of 256 is only the starting value. The scan's callback sets the maximum to the
    // real total on every step.
    QProgressDialog dialog("Finding the sensor", "Cancel", 0, 256, window());
    PrepareProgressDialog(dialog, "ProgressDialog_Find");
    host.show_progress(dialog);
    // Processing events here lets the dialog paint before the scan starts.
    QApplication::processEvents();
    const TScanResult result =
        Scan(base, [&dialog](uint32_t baud, uint8_t address, unsigned done, unsigned total) {
            dialog.setMaximum(int(total));
            dialog.setValue(int(done));
            dialog.setLabelText(QString("Finding the sensor: %1 bit/s, address %2 (%3 of %4)")
                                    .arg(baud)
                                    .arg(address)
                                    .arg(done)
                                    .arg(total));
            QApplication::processEvents();
            return !dialog.wasCanceled();
        });
    dialog.close();
    QString text;
    // An open failure is reported ahead of any hits.
    if (result.open_result)
        text = QString("%1 could not be opened: %2")
                   .arg(QString::fromStdString(base.name), ResultMessage(result.open_result));
    else if (result.hits.empty())
        text = result.stopped ? "Find was cancelled; no sensor answered so far."
                              : "No sensor answered at any bit rate and address.";
    else {
        // When several sensors answer, only the first hit is copied into the combo boxes.
        const TScanHit& hit = result.hits.front();
        ComboBox_Connect_Baud->setCurrentText(QString::number(hit.baud));
        ComboBox_Connect_NetAddress->setCurrentIndex(hit.address);
        const uint32_t serial =
            hit.identity[IDENTITY_SERIAL_LO] + (uint32_t(hit.identity[IDENTITY_SERIAL_HI]) << 16);
        text =
            QString("Found the sensor %1 (serial number %2) at %3 bit/s, address %4: Connect uses them now.")
                .arg(hit.identity[IDENTITY_DEVICE_TYPE])
                .arg(serial)
                .arg(hit.baud)
                .arg(hit.address);
    }
    QMessageBox box(result.hits.empty() ? QMessageBox::Warning : QMessageBox::Information, APPLICATION_TITLE,
                    text, QMessageBox::Ok, this);
    host.show_modal(box);
}

} // namespace zq455
