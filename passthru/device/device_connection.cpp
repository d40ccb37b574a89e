#include "passthru/api/export_frame.h"

// No device object exists in this build yet, so no error can name one.
void mark_connection_broken(cPassThruDevice*) {}
