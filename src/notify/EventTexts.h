#pragma once

#include "notify/TextTemplate.h"

#include <QString>

namespace kwx {

// The texts of the device and system event codes, as data. Description
// patterns take these placeholders (see expandTemplate):
//   {L} FanUnitLevel of the unit      {F} FanLevel of the fan
//   {G} GroupLevel of the group       {N} two-digit number of a user or recipient
//   {V} the value text of the call    {W} the word the value chooses (`words`)

// Which indexes a device event code needs in range before any text is built.
enum class DeviceEventIndexes {
    GroupUnit,     // g < 30 and u < 16
    GroupUnitFan,  // g < 30, u < 16 and f < 9, also for codes that name no fan
};

struct DeviceEventText {
    const char *code;
    // The code arrives with the FanLevel of the fan appended ("eCx0104" + "03").
    bool takesFanLevel;
    DeviceEventIndexes indexes;
    const char *event;
    const char *description;
    const WordTable *words;
};

struct SystemEventText {
    const char *code;
    const char *event;
    const char *description;
    const WordTable *words;
};

// The device event code that tags a search command: it gives empty texts
// without reading any record.
inline constexpr char kSearchEventCode[] = "eCx0001";

// Rows in the order in which codes are compared.
std::span<const DeviceEventText> deviceEventTexts();
std::span<const SystemEventText> systemEventTexts();

} // namespace kwx
