// The one error family of the library. Every failure travels as one of these; the export frame turns
// it into the returned status code and the last-error text.
#pragma once
#include <boost/format.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

class cPassThruDevice;

// What the library tells of a device it cannot reach: not connected, or its link lost.
inline constexpr const wchar_t* device_not_connected_text = L"Device not connected or connection broken";

class valdraErrorBase : public std::exception {
public:
    static constexpr size_t text_capacity = 128;

    cPassThruDevice* device = nullptr;
    uint8_t disconnect = 0;
    std::wostringstream message;
    wchar_t text[text_capacity] = {};
    uint32_t code = 7;

    valdraErrorBase(cPassThruDevice* dev, uint32_t status, uint8_t disconnected);
    // A copy keeps the frozen text; its message stream starts empty.
    valdraErrorBase(const valdraErrorBase& other);
    valdraErrorBase& operator=(const valdraErrorBase&) = delete;
    ~valdraErrorBase() override = default;

    valdraErrorBase& operator<<(const boost::wformat& formatted);
    valdraErrorBase& operator<<(const wchar_t* text);
    valdraErrorBase& operator<<(const std::wstring& text);

    const char* what() const noexcept override;

    std::wstring frozen_text() const { return std::wstring(text); }
    // The text a caller is told: the frozen one, or for an error raised without one, what its code
    // says happened; never empty.
    std::wstring reported_text() const;

protected:
    void refreeze();
};

class valdraError : public valdraErrorBase {
public:
    explicit valdraError(cPassThruDevice* dev);
    // The firmware error of a device reply: status at bytes 12..15, the device's text from byte 20,
    // bounded by the reply's length.
    valdraError(const uint8_t* reply, size_t reply_length, cPassThruDevice* dev);
};

class valdraErrorDisconnect : public valdraErrorBase {
public:
    explicit valdraErrorDisconnect(cPassThruDevice* dev);
};

class valdraErrorThread : public valdraErrorBase {
public:
    valdraErrorThread(cPassThruDevice* dev, int source_line, const char* function, int error_number);
};

class j2534Error : public valdraErrorBase {
public:
    j2534Error(cPassThruDevice* dev, uint32_t status);
};

// The device layer installs the writer of the device-state dump that a disconnect error logs when a
// connected device's link is lost; the error family itself knows nothing of devices.
using DisconnectDumpHook = void (*)(cPassThruDevice* device);
void set_disconnect_dump_hook(DisconnectDumpHook hook);
DisconnectDumpHook current_disconnect_dump_hook();
