#include "settings/ServerSettings.h"

#include <algorithm>
#include <stdexcept>

#include "settings/ConfigObject.h"
#include "settings/PortRange.h"

namespace velto {

const TIntSetting& IntSetting(int TServerSettings::*field) {
    for (const TIntSetting& s : kIntSettings) {
        if (s.Field == field)
            return s;
    }
    throw std::logic_error("no such integer setting");
}

bool IsPortRangeText(const std::string& text) {
    std::uint16_t low = 0, high = 0;
    return ParsePortRange(text, low, high) && low != 0;
}

bool IsRunnerText(const std::string& text) {
    return text == "threads" || text == "events";
}

std::string ServerSettingsProblem(const TServerSettings& settings) {
    for (const TTextSetting& s : kTextSettings) {
        const std::string& value = settings.*s.Field;
        if (s.Valid && !value.empty() && !s.Valid(value))
            return std::string(s.Key) + ": \"" + value + "\" is not " + s.Needs;
    }
    return {};
}

void ReadServerSettings(const TZqKeyValueSections& store, TServerSettings& settings) {
    for (const TBoolSetting& s : kBoolSettings)
        settings.*s.Field = store.ReadBool(s.Section, s.Key, settings.*s.Field);
    for (const TIntSetting& s : kIntSettings)
        settings.*s.Field =
            std::clamp(store.ReadInteger(s.Section, s.Key, settings.*s.Field), s.Min, s.Max);
    for (const TTextSetting& s : kTextSettings)
        settings.*s.Field = store.ReadString(s.Section, s.Key, settings.*s.Field);
}

void WriteServerSettings(const TServerSettings& settings, const std::string& section,
                         TZqKeyValueSections& store) {
    for (const TBoolSetting& s : kBoolSettings) {
        if (section == s.Section)
            store.WriteBool(s.Section, s.Key, settings.*s.Field);
    }
    for (const TIntSetting& s : kIntSettings) {
        if (section == s.Section)
            store.WriteInteger(s.Section, s.Key, settings.*s.Field);
    }
    for (const TTextSetting& s : kTextSettings) {
        if (section == s.Section)
            store.WriteString(s.Section, s.Key, settings.*s.Field);
    }
}

} // namespace velto

namespace velto {

void WriteChangedServerSettings(const TServerSettings& settings, const std::string& section,
                                TZqKeyValueSections& store, const TZqKeyValueSections& previous) {
    const TServerSettings defaults;
    const auto wanted = [&](const char* s, const char* key, bool differs) {
        return section == s && (differs || previous.KeyExists(s, key));
    };
    for (const TBoolSetting& s : kBoolSettings) {
        if (wanted(s.Section, s.Key, settings.*s.Field != defaults.*s.Field))
            store.WriteBool(s.Section, s.Key, settings.*s.Field);
    }
    for (const TIntSetting& s : kIntSettings) {
        if (wanted(s.Section, s.Key, settings.*s.Field != defaults.*s.Field))
            store.WriteInteger(s.Section, s.Key, settings.*s.Field);
    }
    for (const TTextSetting& s : kTextSettings) {
        if (wanted(s.Section, s.Key, settings.*s.Field != defaults.*s.Field))
            store.WriteString(s.Section, s.Key, settings.*s.Field);
    }
}

} // namespace velto
