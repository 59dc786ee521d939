#include "settings/ConfigObject.h"

#include <algorithm>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>

#include "platform/AtomicFile.h"
#include "platform/Text.h"

namespace velto {

namespace {

// The whole stored text as an int32: leading spaces, an optional sign, then decimal
// digits or hexadecimal digits behind "$", "x", "X", "0x" or "0X". Every remaining
// character must be a digit and the signed value must fit in 32 bits; false, with out
// untouched, otherwise (no saturation, no wrapping).
bool ParseWholeInt32(const std::string& text, std::int32_t& out) {
    constexpr std::int64_t Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t Max = std::numeric_limits<std::int32_t>::max();
    const text::NumberStart start = text::ReadNumberStart(text);
    const bool negative = start.negative;
    const int base = start.base;
    std::size_t i = start.digits;
    if (i == text.size())
        return false;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = text::HexDigitValue(text[i]);
        if (digit < 0 || digit >= base)
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > Max + 1)
            return false;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < Min || value > Max)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// Lines end with CR LF, a lone CR or a lone LF; a NUL byte ends the text.
std::vector<std::string> SplitLines(const std::string& text) {
    const std::size_t size = std::min(text.find('\0'), text.size());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.push_back(text.substr(start, size - start));
    return lines;
}

std::string WrittenForm(const TZqKeyValueSections& store) {
    std::vector<std::string> lines;
    store.SaveToStrings(lines);
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\r\n");
    return text;
}

} // namespace

void TZqKeyValuePair::SetKey(const std::string& key) {
    if (key.empty())
        return;
    key_ = key;
    upperKey_ = text::AsciiUpper(key);
}

void TZqKeyValuePair::ParseLine(const std::string& line) {
    const std::string trimmed = text::TrimBlanks(line);
    value_.clear();
    if (trimmed.empty())
        return;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos || eq == 0) {
        SetKey(trimmed);
        return;
    }
    SetKey(text::TrimBlanks(trimmed.substr(0, eq)));
    value_ = text::TrimBlanks(trimmed.substr(eq + 1));
}

std::string TZqKeyValuePair::AsLine() const {
    return key_ + "=" + value_;
}

void TZqKeyValueList::Clear() {
    pairs_.clear();
}

void TZqKeyValueList::SetName(const std::string& name) {
    if (name.empty())
        return;
    name_ = name;
    upperName_ = text::AsciiUpper(name);
}

int TZqKeyValueList::Count() const {
    return static_cast<int>(pairs_.size());
}

int TZqKeyValueList::IndexOfKey(const std::string& key) const {
    if (key.empty())
        return -1;
    const std::string upper = text::AsciiUpper(key);
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i]->UpperKey() == upper)
            return static_cast<int>(i);
    }
    return -1;
}

std::string TZqKeyValueList::GetValue(const std::string& key) const {
    const TZqKeyValuePair* pair = GetPair(IndexOfKey(key));
    return pair ? pair->Value() : std::string();
}

void TZqKeyValueList::SetValue(const std::string& key, const std::string& value) {
    if (key.empty())
        return;
    if (TZqKeyValuePair* pair = GetPair(IndexOfKey(key))) {
        pair->SetValue(value);
        return;
    }
    auto pair = std::make_unique<TZqKeyValuePair>();
    pair->SetKey(key);
    pair->SetValue(value);
    pairs_.push_back(std::move(pair));
}

TZqKeyValuePair* TZqKeyValueList::GetPair(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return pairs_[static_cast<std::size_t>(index)].get();
}

void TZqKeyValueSections::Clear() {
    sections_.clear();
}

int TZqKeyValueSections::SectionCount() const {
    return static_cast<int>(sections_.size());
}

int TZqKeyValueSections::IndexOfSection(const std::string& name) const {
    if (name.empty())
        return -1;
    const std::string upper = text::AsciiUpper(name);
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i]->UpperName() == upper)
            return static_cast<int>(i);
    }
    return -1;
}

TZqKeyValueList* TZqKeyValueSections::GetSection(int index) const {
    if (index < 0 || index >= SectionCount())
        return nullptr;
    return sections_[static_cast<std::size_t>(index)].get();
}

TZqKeyValueList* TZqKeyValueSections::FindSection(const std::string& name) const {
    return GetSection(IndexOfSection(name));
}

std::string TZqKeyValueSections::GetValue(const std::string& section,
                                          const std::string& key) const {
    if (key.empty())
        return std::string();
    const TZqKeyValueList* list = FindSection(section);
    return list ? list->GetValue(key) : std::string();
}

bool TZqKeyValueSections::KeyExists(const std::string& section, const std::string& key) const {
    if (key.empty())
        return false;
    const TZqKeyValueList* list = FindSection(section);
    return list && list->IndexOfKey(key) >= 0;
}

void TZqKeyValueSections::AddMissing(const TZqKeyValueSections& other) {
    for (int i = 0; i < other.SectionCount(); ++i) {
        const TZqKeyValueList* theirs = other.GetSection(i);
        if (!FindSection(theirs->Name())) {
            auto created = std::make_unique<TZqKeyValueList>();
            created->SetName(theirs->Name());
            sections_.push_back(std::move(created));
        }
        TZqKeyValueList* mine = FindSection(theirs->Name());
        for (int k = 0; k < theirs->Count(); ++k) {
            const TZqKeyValuePair* pair = theirs->GetPair(k);
            if (mine->IndexOfKey(pair->Key()) < 0)
                mine->SetValue(pair->Key(), pair->Value());
        }
    }
}

void TZqKeyValueSections::SetValue(const std::string& section, const std::string& key,
                                   const std::string& value) {
    if (section.empty() || key.empty())
        return;
    TZqKeyValueList* list = FindSection(section);
    if (!list) {
        auto created = std::make_unique<TZqKeyValueList>();
        created->SetName(section);
        list = created.get();
        sections_.push_back(std::move(created));
    }
    list->SetValue(key, value);
}

void TZqKeyValueSections::SaveToStrings(std::vector<std::string>& lines) const {
    lines.clear();
    for (const auto& section : sections_) {
        lines.push_back("[" + section->Name() + "]");
        for (int i = 0; i < section->Count(); ++i)
            lines.push_back(section->GetPair(i)->AsLine());
        lines.emplace_back();
    }
}

void TZqKeyValueSections::LoadFromStrings(const std::vector<std::string>& lines) {
    Clear();
    TZqKeyValuePair pair;
    std::string current;
    for (const std::string& line : lines) {
        const std::string trimmed = text::TrimBlanks(line);
        if (trimmed.empty())
            continue;
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            std::string name = text::TrimBlanks(trimmed.substr(1, trimmed.size() - 2));
            if (!name.empty())
                current = std::move(name);
            continue;
        }
        if (current.empty())
            continue;
        pair.ParseLine(trimmed);
        SetValue(current, pair.Key(), pair.Value());
    }
}

bool TZqKeyValueSections::SaveToStream(std::ostream& out) const {
    out << WrittenForm(*this);
    return static_cast<bool>(out);
}

bool TZqKeyValueSections::LoadFromStream(std::istream& in) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LoadFromStrings(SplitLines(text));
    return true;
}

bool TZqKeyValueSections::SaveToFile(const std::string& fileName) const {
    ReplaceFileAtomically(fileName, WrittenForm(*this));
    return true;
}

bool TZqKeyValueSections::LoadFromFile(const std::string& fileName) {
    std::string text;
    if (!ReadWholeFile(fileName, text))
        return false;
    LoadFromStrings(SplitLines(text));
    return true;
}

std::string TZqKeyValueSections::ReadString(const std::string& section, const std::string& key,
                                            const std::string& defaultValue) const {
    return KeyExists(section, key) ? GetValue(section, key) : defaultValue;
}

void TZqKeyValueSections::WriteString(const std::string& section, const std::string& key,
                                      const std::string& value) {
    SetValue(section, key, value);
}

std::int32_t TZqKeyValueSections::ReadInteger(const std::string& section, const std::string& key,
                                              std::int32_t defaultValue) const {
    std::int32_t value = defaultValue;
    return ParseWholeInt32(ReadString(section, key, std::to_string(defaultValue)), value)
               ? value
               : defaultValue;
}

void TZqKeyValueSections::WriteInteger(const std::string& section, const std::string& key,
                                       std::int32_t value) {
    SetValue(section, key, std::to_string(value));
}

bool TZqKeyValueSections::ReadBool(const std::string& section, const std::string& key,
                                   bool defaultValue) const {
    std::int32_t value = 0;
    if (!ParseWholeInt32(ReadString(section, key, defaultValue ? "1" : "0"), value))
        return defaultValue;
    return value == 1;
}

void TZqKeyValueSections::WriteBool(const std::string& section, const std::string& key,
                                    bool value) {
    SetValue(section, key, value ? "1" : "0");
}

} // namespace velto
