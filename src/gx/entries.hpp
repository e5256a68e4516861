#pragma once

// Entry names of the enumeration features that the service sets. Enumeration features
// take and give these names as text; a backend maps them to its device's own names.
namespace gx {

struct SwitchEntry {
    static constexpr const char* OFF = "OFF";
    static constexpr const char* ON = "ON";
};

struct LineModeEntry {
    static constexpr const char* INPUT = "INPUT";
    static constexpr const char* OUTPUT = "OUTPUT";
};

struct TriggerSourceEntry {
    static constexpr const char* SOFTWARE = "SOFTWARE";
    static constexpr const char* LINE0 = "LINE0";
    static constexpr const char* LINE2 = "LINE2";
    static constexpr const char* LINE3 = "LINE3";
};

struct BinningModeEntry {
    static constexpr const char* SUM = "SUM";
    static constexpr const char* AVERAGE = "AVERAGE";
};

}  // namespace gx
