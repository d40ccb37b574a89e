// The end of an open device's session, as PassThruClose makes it and as the library's end at exit
// makes it for the devices the application left open.
#pragma once

class cPassThruDevice;

// Its channels take no more frames, the device is closed by command while it is connected (a failure
// there is only logged: the device may be gone), then the connection ends and its reader thread with
// it, so that the device and its channels can go.
void end_device_session(cPassThruDevice& device);
