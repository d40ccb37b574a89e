// The configuration program's application: it runs the main dialog once and ends with it.
#pragma once

class CDialtunerApp {
public:
    // Runs the main dialog modally; false, so that the program ends when the dialog closes.
    bool InitInstance();
};
