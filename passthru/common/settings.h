// The registry settings of this device family, read fresh on every use, and the debug log's opening.
#pragma once
#include <string>

// "Software\PassThruSupport.04.04\Torvane Technologies Inc. - Velkordrive QZ7"
extern const wchar_t* const settings_key;

// Folder of the registered interface library, with its trailing separator; throws `valdraError` when the
// machine hive lacks the key or its FunctionLibrary (the file's full path said once on stderr).
std::wstring registry_function_library_folder();
bool registry_debug_enable();
std::wstring registry_comm_port_ip_addr();
bool registry_dialogs_allowed();
bool registry_pname_inhibit();
bool registry_ignore_versions();

// Once per process: reads DebugEnable and opens the log file when it is on.
void open_debug_log();

// The log file's path for a given local time (folder from VZ_LOG_DIR or the build setting).
std::string debug_log_file_path();

// Lets the next `open_debug_log` run again (tests only).
void reset_debug_log_once_for_tests();
// Lets the next missing registration be said on stderr again (tests only).
void reset_registration_note_for_tests();
