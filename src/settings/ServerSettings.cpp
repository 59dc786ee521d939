#include "settings/ServerSettings.h"

#include <algorithm>
#include <stdexcept>

#include "settings/ConfigObject.h"

namespace velto {

const TIntSetting& IntSetting(int TServerSettings::*field) {
    for (const TIntSetting& s : kIntSettings) {
        if (s.Field == field)
            return s;
    }
    throw std::logic_error("no such integer setting");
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
