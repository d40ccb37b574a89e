/* The library binding apigate: a j2534device loads one PassThru interface library, named by its path
   or chosen by the user among the libraries registered on the machine, and holds the addresses of its
   entry points, so that a host calls the J2534 API without linking against one device's library. */
#ifndef APIGATE_H
#define APIGATE_H

#include "velkqx32.h"

#define APIGATE_EXPORT __attribute__((visibility("default")))

/* Failures are thrown as narrow texts (const char*):
     "No J2534 v0404 DLL found!"        the library cannot be loaded
     "User Canceled device selection."  the selection dialog ended without OK
   An entry point that the library does not export is null: test it before calling it.
   Each object holds a load of its own, released by its destructor, which calls nothing in the library
   first: close the devices before the binding goes. */
class APIGATE_EXPORT j2534device {
public:
    /* Loads the library at `path` and binds its entry points. */
    explicit j2534device(const wchar_t *path);
    /* Runs the selection dialog "Select a J2534 DLL" and binds the library of the chosen entry. */
    j2534device();
    /* A copy loads the same library again: both objects may be used and destroyed independently. */
    j2534device(const j2534device &other);
    j2534device &operator=(const j2534device &other);
    ~j2534device();

    decltype(&::PassThruOpen) PassThruOpen = nullptr;
    decltype(&::PassThruClose) PassThruClose = nullptr;
    decltype(&::PassThruConnect) PassThruConnect = nullptr;
    decltype(&::PassThruDisconnect) PassThruDisconnect = nullptr;
    decltype(&::PassThruReadMsgs) PassThruReadMsgs = nullptr;
    decltype(&::PassThruWriteMsgs) PassThruWriteMsgs = nullptr;
    decltype(&::PassThruStartPeriodicMsg) PassThruStartPeriodicMsg = nullptr;
    decltype(&::PassThruStopPeriodicMsg) PassThruStopPeriodicMsg = nullptr;
    decltype(&::PassThruStartMsgFilter) PassThruStartMsgFilter = nullptr;
    decltype(&::PassThruStopMsgFilter) PassThruStopMsgFilter = nullptr;
    decltype(&::PassThruSetProgrammingVoltage) PassThruSetProgrammingVoltage = nullptr;
    decltype(&::PassThruReadVersion) PassThruReadVersion = nullptr;
    decltype(&::PassThruGetLastError) PassThruGetLastError = nullptr;
    decltype(&::PassThruIoctl) PassThruIoctl = nullptr;
    decltype(&::PassThruGetNextNorvex) PassThruGetNextNorvex = nullptr;
    decltype(&::PassThruFirmwareUpdate) PassThruFirmwareUpdate = nullptr;
    decltype(&::PassThruReadDetails) PassThruReadDetails = nullptr;
    /* The handle of this object's load of the library. */
    void *module_handle = nullptr;
};

#endif /* APIGATE_H */
