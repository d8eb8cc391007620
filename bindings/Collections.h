/*
 * Implements list operations on vectors of shared pointers and exposes them as flat C functions. A
 * generated export runs inside the guard, checks its collection pointers for null, then calls the
 * vector directly or goes through VecOps, which validates indexes and counts before it touches the
 * vector. A failed check throws, and the guard turns that into a pending managed exception and
 * returns a zero value. Elements are shared, not cloned: copying a collection or a range copies
 * pointers to the same objects. Collections and handles returned as raw pointers belong to the
 * caller, who frees them with the matching delete export.
 */
#pragma once
// The list operations every collection family exports: one generic
// implementation over a vector of shared pointers, and one macro that stamps
// out a family's flat exports.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bindings/Boundary.h"

namespace kto::bind {

// The texts of a family's null-collection errors.
struct FamilyTexts {
    const char* mutableNull;  // "std::vector< std::tr1::shared_ptr< E > > & type is null"
    const char* constNull;    // "... const & type is null"
};

// Stateless helpers for one element type. They throw standard exceptions instead of calling the
// managed side, so they have to run inside the guard. The text of an out_of_range becomes the
// managed parameter name, which is why those throws carry just "index", "count" or "capacity".
template <class E>
struct VecOps {
    using Ptr = std::shared_ptr<E>;
    using Vec = std::vector<Ptr>;

    // Range checks of GetRange, RemoveRange and Reverse, in this order.
    static void checkRange(const Vec& v, int index, int count) {
        // The sign tests must come before the casts below. With index 1 and count -1, the unsigned
        // sum would wrap round to 0 and pass as a valid range. When both values are negative, the
        // index is the one reported.
        if (index < 0) throw std::out_of_range("index");
        if (count < 0) throw std::out_of_range("count");
        // Both values are non-negative ints here, so their sum cannot overflow size_t. For five
        // elements, index 3 with count 2 passes and index 3 with count 3 fails, since 6 exceeds 5.
        // Index 5 with count 0 passes as an empty range at the end. The failure is an
        // invalid_argument, not an out_of_range, because neither value is wrong by itself.
        if (static_cast<size_t>(index) > v.size() || static_cast<size_t>(index) + static_cast<size_t>(count) > v.size())
            throw std::invalid_argument("invalid range");
    }
    static void checkIndex(const Vec& v, int index) {  // 0 <= index < size
        // The sign is tested first, so the cast only sees non-negative values. An empty collection
        // has no valid index, so even 0 is rejected.
        if (index < 0 || static_cast<size_t>(index) >= v.size()) throw std::out_of_range("index");
    }
    static void checkInsertAt(const Vec& v, int index) {  // 0 <= index <= size
        // The index equal to the size is allowed, unlike in checkIndex, because inserting there
        // appends. An empty collection therefore accepts index 0 and nothing else.
        if (index < 0 || static_cast<size_t>(index) > v.size()) throw std::out_of_range("index");
    }
    static unsigned int count32(size_t n) {
        // Sizes above the 32-bit range are capped, not truncated: 4294967296 is reported as
        // 4294967295, where a plain cast would give 0 and make a full collection look empty.
        return static_cast<unsigned int>(std::min<size_t>(n, std::numeric_limits<unsigned int>::max()));
    }

    static Vec* withCapacity(int capacity) {
        // A negative capacity is refused before the cast, which would turn it into a huge request.
        // Zero is valid and gives an ordinary empty collection.
        if (capacity < 0) throw std::out_of_range("capacity");
        // The unique_ptr owns the vector while reserve may still throw, so a failed allocation
        // leaks nothing. Ownership passes to the caller only at release. The new collection has
        // size 0 whatever its capacity.
        auto v = std::make_unique<Vec>();
        v->reserve(static_cast<size_t>(capacity));
        return v.release();
    }
    static Ptr* item(const Vec& v, int index) {
        checkIndex(v, index);
        // The caller gets a separate heap-allocated handle with its own reference, so the object
        // outlives a later removal or clearing of the collection. An empty slot yields null
        // without raising an exception. Both getitem and getitemcopy come through here, so the
        // result of either has to be deleted by the caller.
        return newHandle(v[static_cast<size_t>(index)]);
    }
    static void setItem(Vec& v, int index, const Ptr* h) {
        checkIndex(v, index);
        // The slot takes its own reference and drops the one it held, which destroys the old
        // object if that was the last. The caller's handle stays the caller's to delete. A null
        // handle is accepted and leaves the slot empty.
        v[static_cast<size_t>(index)] = shared(h);
    }
    static void addRange(Vec& v, const Vec& other) {
        // Appending a collection to itself needs a copy first, because vector::insert does not
        // allow a source range inside the same vector: growth could move the elements while they
        // are being read. With the copy, [a, b] becomes [a, b, a, b]. Only the pointers are
        // duplicated, so both halves refer to the same objects.
        if (&v == &other) {
            const Vec copy(other);
            v.insert(v.end(), copy.begin(), copy.end());
        } else {
            v.insert(v.end(), other.begin(), other.end());
        }
    }
    static Vec* getRange(const Vec& v, int index, int count) {
        // The check has to come first, since moving an iterator past the end is undefined even if
        // it is never read.
        checkRange(v, index, count);
        // The result is a new vector owned by the caller, holding its own references to the same
        // objects. Index 1 and count 2 of [a, b, c, d] give [b, c]. A count of 0 gives an empty
        // collection, not null.
        return new Vec(v.begin() + index, v.begin() + index + count);
    }
    static void insert(Vec& v, int index, const Ptr* h) {
        checkInsertAt(v, index);
        // The elements from index onward move up by one: inserting x at 1 into [a, b, c] gives [a,
        // x, b, c]. A null handle inserts an empty slot.
        v.insert(v.begin() + index, shared(h));
    }
    static void insertRange(Vec& v, int index, const Vec& other) {
        checkInsertAt(v, index);
        // As in addRange, a collection inserted into itself is copied first, so the source stays
        // intact while elements shift. Inserting [a, b] into itself at 1 gives [a, a, b, b]. The
        // index is checked before this, so a bad one costs no copy and changes nothing.
        if (&v == &other) {
            const Vec copy(other);
            v.insert(v.begin() + index, copy.begin(), copy.end());
        } else {
            v.insert(v.begin() + index, other.begin(), other.end());
        }
    }
    static void removeAt(Vec& v, int index) {
        // The strict check matters here: the index equal to the size would make erase act on the
        // end iterator, which is undefined.
        checkIndex(v, index);
        // Later elements move down by one, so a caller removing in a loop must not advance past
        // the element that has just filled the gap. Objects are destroyed only if the collection
        // held their last reference.
        v.erase(v.begin() + index);
    }
    static void removeRange(Vec& v, int index, int count) {
        checkRange(v, index, count);
        // Removing index 1, count 2 from [a, b, c, d, e] leaves [a, d, e]. A count of 0 passes the
        // check and erases nothing.
        v.erase(v.begin() + index, v.begin() + index + count);
    }
    static Vec* repeat(const Ptr* h, int count) {
        // Tested before the cast, which would turn -1 into the largest size_t.
        if (count < 0) throw std::out_of_range("count");
        // Every slot shares the one object behind the handle, so a change made through one element
        // shows in all of them. A null handle gives that many empty slots, and a count of 0 gives
        // an empty collection.
        return new Vec(static_cast<size_t>(count), shared(h));
    }
    static void reverse(Vec& v, int index, int count) {
        checkRange(v, index, count);
        // Swaps the pointers inside the range and leaves the rest in place: index 1 and count 2
        // turn [a, b, c, d] into [a, c, b, d]. The export without a range reverses the whole
        // vector directly and needs no check.
        std::reverse(v.begin() + index, v.begin() + index + count);
    }
    static void setRange(Vec& v, int index, const Vec& other) {
        // Overwriting never grows the collection, so the whole source must fit behind index. With
        // four elements and a source of three, index 1 passes (4) and index 2 fails (5). A source
        // longer than the collection fails at every index and is reported as an index error too.
        // An empty source is accepted up to index 4 and changes nothing.
        if (index < 0 || static_cast<size_t>(index) + other.size() > v.size()) throw std::out_of_range("index");
        // Returning early also keeps std::copy within its rules, which forbid a destination that
        // starts inside the source range.
        if (&v == &other) return;  // index is 0 here: the collection onto itself
        // Each overwritten slot drops its old reference and shares the source's object; the source
        // collection is unchanged.
        std::copy(other.begin(), other.end(), v.begin() + index);
    }
};

// A collection argument; a null one raises the argument-null exception with
// the family's type text.
template <class V>
bool collectionArg(V* v, const char* nullText, const char* where) {
    if (v) return true;
    // The managed exception is only made pending here and the code runs on, so each caller must
    // skip its work when this returns false. Exports with two collections join the checks with &&,
    // so when both are null only the first is reported.
    raiseManaged(ArgExc::ArgumentNull, nullText, nullptr, where);
    return false;
}

}  // namespace kto::bind

// Adjacent string literals are joined at compile time, with #Elem supplying the interface name.
// For IktoArray and "const & " the text is "std::vector< std::tr1::shared_ptr< IktoArray > > const
// & type is null". The tr1 spelling is message text only; the vectors hold std::shared_ptr. The
// ref argument must be a string literal that ends in a space, or the words run together.
#define KTO_VEC_TYPE_TEXT(Elem, ref) "std::vector< std::tr1::shared_ptr< " #Elem " > > " ref "type is null"

// Defines the 22 exports of the family <Elem>Vec. Needs Elem declared.
#define KTO_VEC_EXPORTS(Elem)                                                                                   \
    namespace {                                                                                                 \
    using Elem##Ops = ::kto::bind::VecOps<Elem>;                                                                \
    using Elem##VecT = Elem##Ops::Vec;                                                                          \
    using Elem##PtrT = Elem##Ops::Ptr;                                                                          \
    constexpr const char* Elem##MutNull = KTO_VEC_TYPE_TEXT(Elem, "& ");                                        \
    constexpr const char* Elem##ConstNull = KTO_VEC_TYPE_TEXT(Elem, "const & ");                                \
    }                                                                                                           \
    KTO_FLAT_EXPORT Elem##VecT* CSharp_new_##Elem##Vec__SWIG_0() {                                                   \
        return ::kto::bind::guarded(__func__, [](const char*) { return new Elem##VecT(); });                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT Elem##VecT* CSharp_new_##Elem##Vec__SWIG_1(const Elem##VecT* other) {                            \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> Elem##VecT* {                            \
            if (!::kto::bind::collectionArg(other, Elem##ConstNull, where)) return nullptr;                     \
            return new Elem##VecT(*other);                                                                      \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT Elem##VecT* CSharp_new_##Elem##Vec__SWIG_2(int capacity) {                                       \
        return ::kto::bind::guarded(__func__, [&](const char*) { return Elem##Ops::withCapacity(capacity); });   \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_delete_##Elem##Vec(Elem##VecT* self) { delete self; }                                \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_Clear(Elem##VecT* self) {                                                \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where)) self->clear();                         \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_Add(Elem##VecT* self, const Elem##PtrT* value) {                        \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where))                                        \
                self->push_back(::kto::bind::shared(value));                                                    \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT unsigned int CSharp_##Elem##Vec_size(const Elem##VecT* self) {                                   \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> unsigned int {                          \
            if (!::kto::bind::collectionArg(self, Elem##ConstNull, where)) return 0;                           \
            return Elem##Ops::count32(self->size());                                                            \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT unsigned int CSharp_##Elem##Vec_capacity(const Elem##VecT* self) {                               \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> unsigned int {                          \
            if (!::kto::bind::collectionArg(self, Elem##ConstNull, where)) return 0;                           \
            return Elem##Ops::count32(self->capacity());                                                        \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_reserve(Elem##VecT* self, unsigned int n) {                              \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where)) self->reserve(n);                      \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT Elem##PtrT* CSharp_##Elem##Vec_getitemcopy(const Elem##VecT* self, int index) {                  \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> Elem##PtrT* {                            \
            if (!::kto::bind::collectionArg(self, Elem##ConstNull, where)) return nullptr;                     \
            return Elem##Ops::item(*self, index);                                                               \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT Elem##PtrT* CSharp_##Elem##Vec_getitem(const Elem##VecT* self, int index) {                      \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> Elem##PtrT* {                            \
            if (!::kto::bind::collectionArg(self, Elem##ConstNull, where)) return nullptr;                     \
            return Elem##Ops::item(*self, index);                                                               \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_setitem(Elem##VecT* self, int index, const Elem##PtrT* value) {          \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where)) Elem##Ops::setItem(*self, index, value); \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_AddRange(Elem##VecT* self, const Elem##VecT* other) {                    \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where) &&                                      \
                ::kto::bind::collectionArg(other, Elem##ConstNull, where))                                     \
                Elem##Ops::addRange(*self, *other);                                                             \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT Elem##VecT* CSharp_##Elem##Vec_GetRange(const Elem##VecT* self, int index, int count) {          \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> Elem##VecT* {                            \
            if (!::kto::bind::collectionArg(self, Elem##ConstNull, where)) return nullptr;                     \
            return Elem##Ops::getRange(*self, index, count);                                                    \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_Insert(Elem##VecT* self, int index, const Elem##PtrT* value) {           \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where)) Elem##Ops::insert(*self, index, value); \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_InsertRange(Elem##VecT* self, int index, const Elem##VecT* other) {      \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where) &&                                      \
                ::kto::bind::collectionArg(other, Elem##ConstNull, where))                                     \
                Elem##Ops::insertRange(*self, index, *other);                                                   \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_RemoveAt(Elem##VecT* self, int index) {                                  \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where)) Elem##Ops::removeAt(*self, index);     \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_RemoveRange(Elem##VecT* self, int index, int count) {                    \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where))                                        \
                Elem##Ops::removeRange(*self, index, count);                                                    \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT Elem##VecT* CSharp_##Elem##Vec_Repeat(const Elem##PtrT* value, int count) {                      \
        return ::kto::bind::guarded(__func__, [&](const char*) { return Elem##Ops::repeat(value, count); });     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_Reverse__SWIG_0(Elem##VecT* self) {                                      \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where)) std::reverse(self->begin(), self->end()); \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_Reverse__SWIG_1(Elem##VecT* self, int index, int count) {                \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where)) Elem##Ops::reverse(*self, index, count); \
        });                                                                                                     \
    }                                                                                                           \
    KTO_FLAT_EXPORT void CSharp_##Elem##Vec_SetRange(Elem##VecT* self, int index, const Elem##VecT* other) {         \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                                 \
            if (::kto::bind::collectionArg(self, Elem##MutNull, where) &&                                      \
                ::kto::bind::collectionArg(other, Elem##ConstNull, where))                                     \
                Elem##Ops::setRange(*self, index, *other);                                                      \
        });                                                                                                     \
    }
