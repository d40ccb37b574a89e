// The library's debug log turned on into a temporary file for a scope, and read back.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "passthru/common/debug_log.h"
#include "support/temp_folder.h"

namespace vz::test {

// Points the shared debug log at a new temporary file and switches logging on for this object's
// lifetime.
class LogCapture {
public:
    // Opens the file before setting enabled, so no entry is written while no file is open.
    LogCapture() : path_(make_temp_file("vzlog-"))
    {
        debug_log().open(path_);
        debug_log().enabled = true;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Switches logging off before closing the file, then deletes the file.
    ~LogCapture()
    {
        debug_log().enabled = false;
        debug_log().close();
        ::unlink(path_.c_str());
    }

    std::string text() const
    {
        // Flushes first, so entries still held in a buffer are in the file that is read back.
        debug_log().flush();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    std::string path_;
};

} // namespace vz::test
