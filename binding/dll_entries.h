// The PassThru libraries registered on the machine under the J2534 registry key.
#pragma once
#include <set>
#include <string>

// One registered device: its registry values of these names, empty when missing or not a string.
struct cPassThruDllEntry {
    std::wstring Vendor;
    std::wstring Name;
    std::wstring FunctionLibrary;
    std::wstring ConfigApplication;
};

// -1, 0 or 1: the names' character codes in turn, a prefix before the longer name (case-sensitive).
int compare_entry_names(const cPassThruDllEntry& a, const cPassThruDllEntry& b);

struct cPassThruDllEntryOrder {
    bool operator()(const cPassThruDllEntry& a, const cPassThruDllEntry& b) const
    {
        return compare_entry_names(a, b) < 0;
    }
};

// Keyed by Name: of two keys with one Name, the first enumerated stays.
using cPassThruDllEntrySet = std::set<cPassThruDllEntry, cPassThruDllEntryOrder>;

// Replaces the set's entries with the keys below HKEY_LOCAL_MACHINE\Software\PassThruSupport.04.04,
// in the order of the file; a key that cannot be opened is left out. Empty without that key.
void read_registry_entries(cPassThruDllEntrySet& entries);
