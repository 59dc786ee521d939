#pragma once
// Makes file read rights hold for a test that runs as root: drops the capabilities
// that pass them by (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the calling thread's
// effective set, and from every thread it starts meanwhile, until it goes. Linux only.

namespace velto::test {

class ReadRightsEnforced {
public:
    ReadRightsEnforced();
    ~ReadRightsEnforced();
    ReadRightsEnforced(const ReadRightsEnforced&) = delete;
    ReadRightsEnforced& operator=(const ReadRightsEnforced&) = delete;

private:
    bool dropped_ = false;
};

} // namespace velto::test
