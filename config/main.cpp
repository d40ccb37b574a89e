// Dialtuner: the configuration program of the installed Velkordrive device families.
#include <cstdio>
#include <string>

#include "config/dialtuner_app.h"
#include "config/display_needed.h"

int main()
{
    if (const std::string missing = missing_display_text(); !missing.empty()) {
        std::fputs(missing.c_str(), stderr);
        return 1;
    }
    CDialtunerApp app;
    app.InitInstance();
    return 0;
}
