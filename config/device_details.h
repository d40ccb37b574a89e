// The details text of one device as the main dialog shows it: its serial number, the vehicle battery
// voltage and its boards with their firmware and boot-code versions, read from the details document.
#pragma once
#include <string>

#include "passthru/common/xml_node.h"

class j2534device;

// The text of a parsed document (its PassThruInterface element). Every part that the document lacks
// reads "Unknown", so the empty handle gives a text of "Unknown"s.
std::wstring details_text_of(const cXmlNode& document);

// Reads the document of the device at `address` through the binding. A failure gives
// "PTReadDetails failed %d '%s'" with the status and the library's last-error text; a binding without
// the details export gives the text of no document.
std::wstring build_details_text(const j2534device& binding, const std::wstring& address);

// The library's last-error text; empty without the export.
std::wstring library_last_error(const j2534device& binding);
