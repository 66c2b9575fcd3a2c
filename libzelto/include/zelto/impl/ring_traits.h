#pragma once
// What an element type may tell the rings about its storage.

#include <type_traits>

namespace zelto {

// Element types whose default value is all zero bytes and that need no
// destructor may say so, even where a member's constructor makes their
// default constructor non-trivial; their storage then comes zeroed and
// costs memory only where it is written.
template <class T>
struct ring_zero_default : std::false_type {};

// Element types whose default is not all zero bytes may still ask for rows
// that cost no memory until first prepared: their storage comes zeroed
// and a row gets its default values when a batch first reaches it. Elements
// past materialized() are then zero bytes, not defaults, and their readers
// must stop there.
template <class T>
struct ring_lazy_rows : std::false_type {};

} // namespace zelto
