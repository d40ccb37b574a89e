// The configuration program's tests host the binding as its own tests do (Qt's dialogs, the bound
// interface library's threads), so the sanitizers are told the same.
#include "binding/sanitizer_options.cpp"
