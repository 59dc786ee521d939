#pragma once
// The settings store: named sections of key=value pairs, read from and written to a
// plain CR LF text file, with typed reads (falling back to a default) and writes.
// Holds no lock: one thread at a time uses a store.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace velto {

// One key=value pair. Keys are looked up by their upper-cased form; upper-casing
// folds ASCII letters only (the C locale's toupper), bytes above 127 stay as they are.
class TZqKeyValuePair {
public:
    const std::string& Key() const { return key_; }
    const std::string& UpperKey() const { return upperKey_; }
    const std::string& Value() const { return value_; }
    void SetValue(std::string value) { value_ = std::move(value); }

    // A non-empty key sets Key and UpperKey; an empty one changes nothing.
    void SetKey(const std::string& key);
    // Splits a line at its first "=" into the trimmed key and the trimmed value; a line
    // without "=", or starting with "=", is a key alone with an empty value.
    void ParseLine(const std::string& line);
    // Key "=" Value.
    std::string AsLine() const;

private:
    std::string key_, upperKey_, value_;
};

// One section: its name and its pairs in order of first insertion.
class TZqKeyValueList {
public:
    const std::string& Name() const { return name_; }
    const std::string& UpperName() const { return upperName_; }

    void Clear();
    // A non-empty name sets Name and UpperName; an empty one changes nothing.
    void SetName(const std::string& name);
    int Count() const;
    // -1 for an empty key or one that is not there.
    int IndexOfKey(const std::string& key) const;
    // "" when the key is not there.
    std::string GetValue(const std::string& key) const;
    // Replaces the value of an existing key (its letter case stays as first stored) or
    // appends a new pair; an empty key changes nothing.
    void SetValue(const std::string& key, const std::string& value);
    // The pair at index, owned by the list; nullptr when out of range.
    TZqKeyValuePair* GetPair(int index) const;

private:
    std::vector<std::unique_ptr<TZqKeyValuePair>> pairs_;
    std::string name_, upperName_;
};

// The content of one settings file: sections in order of first creation.
class TZqKeyValueSections {
public:
    void Clear();
    int SectionCount() const;
    int IndexOfSection(const std::string& name) const;
    // The section at index, owned by the store; nullptr when out of range.
    TZqKeyValueList* GetSection(int index) const;
    TZqKeyValueList* FindSection(const std::string& name) const;

    std::string GetValue(const std::string& section, const std::string& key) const;
    bool KeyExists(const std::string& section, const std::string& key) const;
    // An empty section or key changes nothing; a missing section is appended.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    // Adds every section and key of other that this store lacks (names compared as
    // lookups compare them), in other's order; what this store holds stays as it is.
    // A program that saves only its own keys keeps everything else of the file so.
    void AddMissing(const TZqKeyValueSections& other);

    // The written form, one line per entry without line ends: per section its
    // "[Name]" header, its pairs and one empty line.
    void SaveToStrings(std::vector<std::string>& lines) const;
    // Clears, then reads headers and pair lines; pair lines before the first header
    // are dropped.
    void LoadFromStrings(const std::vector<std::string>& lines);
    // Writes the written form with CR LF after every line; false when the stream fails.
    bool SaveToStream(std::ostream& out) const;
    // Reads to the end of the stream; lines end with CR LF, CR or LF and a NUL byte
    // ends the text.
    bool LoadFromStream(std::istream& in);
    // Replaces the file atomically: the text goes to a temporary file in the same
    // folder, is flushed to disk and renamed over the target, so a failed save leaves
    // the old file whole. Throws std::runtime_error when the file cannot be created or
    // written; no temporary file is left behind.
    bool SaveToFile(const std::string& fileName) const;
    // False, with the content untouched, when there is no such file. Throws
    // std::runtime_error when it exists but cannot be opened or read; the content is
    // untouched then too.
    bool LoadFromFile(const std::string& fileName);

    // The stored value when the key exists (even an empty one), else the default.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // The default unless the stored text is a whole number within 32 bits.
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t defaultValue) const;
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    // A stored number is true exactly when it is 1; text that is no number gives the default.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    std::vector<std::unique_ptr<TZqKeyValueList>> sections_;
};

} // namespace velto
