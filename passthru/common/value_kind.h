// A value of one named kind (status code, ProtocolID, pin id ...) passed to a formatted log line or
// error text. Its stream output is the kind's writer, and the formatter prints that form whatever the
// conversion letter at its place ("%s" and "%d" alike).
#pragma once
#include <concepts>

template <class Kind, class Rep>
struct ValueKind {
    using prints_own_form = void;

    Rep value;

    // Any integer converts as the kind's lookup would take it, so call sites need no casts.
    template <std::integral T>
    constexpr explicit ValueKind(T v) : value(static_cast<Rep>(v))
    {
    }
};

// A whole record (an SCONFIG, an SPARAM) passed to a formatted line, printed by its kind's writer.
template <class Kind, class Record>
struct RecordKind {
    using prints_own_form = void;

    Record record;
};
