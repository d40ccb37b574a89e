// Dialtuner: the configuration program of the installed Velkordrive device families.
#include "config/dialtuner_app.h"

int main()
{
    CDialtunerApp app;
    app.InitInstance();
    return 0;
}
