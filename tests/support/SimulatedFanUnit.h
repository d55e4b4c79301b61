#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

namespace kwx::test {

// One fan unit behind a simulated dongle: the state its replies report and
// its writes change. Tests set the fields directly; texts are bytes as they
// go on the wire (shorter texts are padded with blanks, longer ones cut).
struct SimulatedFanUnit {
    static constexpr int kFanPositions = 9;

    QByteArray model = "KWX-02 RACK FAN UNIT";      // 22 bytes in the reply
    QByteArray name = "FAN UNIT";                   // 16
    QByteArray location = "RACK ROW A";             // 16
    QByteArray sensorLocation = "INLET";            // 16
    QByteArray layout = "9FANS";                    // 5
    quint16 fanMask = 0x01FF;       // bit k: a fan is fitted at position k (0..8)
    quint16 fanConnected = 0x01FF;  // bit k: the fan at position k is connected
    quint16 fanFailed = 0;          // bit k: the fan at position k reports a failure
    std::array<quint8, kFanPositions> fanSpeed{3, 3, 3, 3, 3, 3, 3, 3, 3};  // 0 (off) .. 3
    quint8 cfmLevel = 1;            // 1 normal, 2 high, 3 max.; 0 gives the bits 00
    bool sensorOn = true;
    bool automaticCfm = false;
    QByteArray temperature = "0253";        // tenths of a degree; "----" no reading
    QByteArray alarmThreshold = "0400";
    bool temperatureAlarm = false;
    QByteArray manufacturingCode = "MC000001";  // 8; change it to simulate a replaced unit
    qint64 clockOffsetSeconds = 0;  // unit clock minus the program clock

    // Faults.
    bool silent = false;    // never answers
    int refusalsToGive = 0; // the next n commands are refused (0x15); -1 refuses all

    // Answers one complete command frame addressed to this unit: `code` is
    // byte 5 of the frame, `body` the bytes between it and the "G" CR LF
    // trailer, `levelDigits` bytes 3-4. Applies a write and returns the
    // reply frame; empty when the unit stays silent.
    QByteArray answer(quint8 code, const QByteArray &body, const QByteArray &levelDigits);

    // Number of body bytes a command with this code byte carries; -1 for a
    // code byte the units do not know.
    static int bodyLength(quint8 code);

private:
    bool applyWrite(quint8 code, const QByteArray &body);
    QByteArray statusData() const;
    QByteArray layoutData() const;
};

} // namespace kwx::test
