// The library's version text, as the open log line and PassThruReadVersion give it.
#pragma once

inline constexpr const wchar_t* library_version_text = L"Velkordrive QZ7 J2534 Library v1.2.10.0";
