#pragma once
// TTransferSettings: the server's settings that every transfer carries. The module
// holds them, copies them whole into each transfer thread it starts (the values of the
// moment the request arrived: a later change reaches later requests only), and the
// thread hands them whole to its transfer object. A new setting that transfers need is
// one more field here. The values start empty: the module takes its own, defaults
// included, from the server settings. Plain data: each holder's own thread rules.

#include <cstdint>
#include <string>

namespace velto {

struct TTransferSettings {
    // The root folder, absolute and clean: uploads never leave it, even through a link.
    std::string RootPath;
    bool AllowOverwrite{};
    bool AllowCreate{};
    bool SupportDirTxt{};
    std::int32_t BlockRetries{};
    // Beyond the written behaviour, off by default: answer a "tsize" option. A
    // download's OACK carries the size of what is served, an upload's echoes the
    // client's value (one too large for the free space is refused with ERROR 3).
    bool AnswerTsize{};
    // Beyond the written behaviour, off by default: the largest RFC 7440 window
    // granted, 1..65535; 0 leaves the "windowsize" option unanswered.
    std::int32_t WindowSizeMax{};
};

} // namespace velto
