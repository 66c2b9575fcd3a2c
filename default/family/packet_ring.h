#pragma once
// The producer's batch of datagrams: a ring of up to N records in arrival
// order, with the interface of zelto::Ring (the parser and the decoders take
// its records as they are, by reference).
//
// A plain PacketRecord is stored by its length: each record starts where
// the one before it ends, so a batch of 1,100-byte datagrams of a model whose
// largest is 6,750 bytes touches the pages of what it holds, not of N full
// records. Records of other types (with members after their bytes) keep a
// whole record each. Storage for N + 1 whole records is reserved (zeroed
// pages cost memory only once written), so N records of any lengths always
// fit: the ring never drops a record on its own, as zelto::Ring does not.
//
// push_back_slot() hands out room for a whole record at the back; its length
// (set by assign) is read when the next record is placed, so a record is
// filled before the next one is added.

#include <zelto/impl/ring_assert.h>
#include <zelto/impl/zeroed_storage.h>
#include <zelto/packet_record.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace zelto::nimbulo {

namespace detail {

template <class T, class = void>
struct IsPlainPacketRecord : std::false_type {};
template <class T>
struct IsPlainPacketRecord<T, std::void_t<decltype(T::kCapacity)>>
    : std::is_same<T, zelto::PacketRecord<T::kCapacity>> {};

} // namespace detail

template <class T, std::uint64_t N>
class PacketRing {
    static_assert(N > 0, "a ring holds at least one record");
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "records are plain bytes");

public:
    using value_type = T;
    using size_type = std::uint64_t;

    // Records packed by length; the others at whole-record strides.
    static constexpr bool kPacked = detail::IsPlainPacketRecord<T>::value;

    // Bytes a record of `length` data bytes takes in the storage.
    static constexpr std::size_t recordBytes(std::uint64_t length)
    {
        if constexpr (kPacked) {
            constexpr std::size_t head = offsetof(T, data);
            const std::size_t bytes = head + std::size_t(length < T::kCapacity ? length : T::kCapacity);
            return (bytes + alignof(T) - 1) / alignof(T) * alignof(T);
        } else {
            (void)length;
            return sizeof(T);
        }
    }

    // Random access in arrival order; steps count from the ring's origin,
    // so begin() and end() of a full ring compare unequal, as in zelto::Ring.
    template <class Item>
    class ItemIterator {
    public:
        using difference_type = std::int64_t;
        using value_type = std::remove_cv_t<Item>;
        using pointer = Item*;
        using reference = Item&;
        using iterator_category = std::random_access_iterator_tag;

        ItemIterator() = default;
        ItemIterator(const PacketRing* ring, difference_type steps) : ring_(ring), steps_(steps) {}

        Item& operator*() const { return *ring_->at(std::uint64_t(steps_) % N); }
        Item* operator->() const { return ring_->at(std::uint64_t(steps_) % N); }
        operator Item*() const { return ring_ ? ring_->at(std::uint64_t(steps_) % N) : nullptr; }

        ItemIterator& operator++()
        {
            ++steps_;
            return *this;
        }
        ItemIterator operator++(int)
        {
            ItemIterator before = *this;
            ++steps_;
            return before;
        }
        ItemIterator& operator--()
        {
            ZELTO_ASSERT(steps_ >= 1);
            --steps_;
            return *this;
        }
        ItemIterator& operator+=(difference_type n)
        {
            steps_ += n;
            return *this;
        }
        ItemIterator operator+(difference_type n) const { return ItemIterator(ring_, steps_ + n); }
        ItemIterator operator-(difference_type n) const
        {
            ZELTO_ASSERT(steps_ >= n);
            return ItemIterator(ring_, steps_ - n);
        }
        difference_type operator-(const ItemIterator& other) const { return steps_ - other.steps_; }
        bool operator==(const ItemIterator& other) const { return ring_ == other.ring_ && steps_ == other.steps_; }
        bool operator!=(const ItemIterator& other) const { return !(*this == other); }

    private:
        const PacketRing* ring_ = nullptr;
        difference_type steps_ = 0;
    };

    using iterator = ItemIterator<T>;

    PacketRing()
        : bytes_(static_cast<unsigned char*>(zelto::impl::allocateZeroed(std::size_t(N + 1), sizeof(T)))),
          offsets_(static_cast<std::uint64_t*>(zelto::impl::allocateZeroed(std::size_t(N), sizeof(std::uint64_t))))
    {
    }
    ~PacketRing()
    {
        zelto::impl::freeZeroed(bytes_, std::size_t(N + 1), sizeof(T));
        zelto::impl::freeZeroed(offsets_, std::size_t(N), sizeof(std::uint64_t));
    }
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    static constexpr std::uint64_t capacity() { return N; }

    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool not_empty() const { return !empty(); }
    bool full() const { return size_ > N - 1; }
    bool not_full() const { return !full(); }

    // Appends room for a record at the back and returns it as it is, to be
    // filled in place (assign).
    T& push_back_slot()
    {
        ZELTO_ASSERT(!full());
        const std::uint64_t at = place();
        offsets_[(head_ + size_) % N] = at;
        ++size_;
        return *record(at);
    }
    void push_back(const T& value)
    {
        T& slot = push_back_slot();
        std::memcpy(static_cast<void*>(&slot), static_cast<const void*>(&value), recordBytes(value.length));
    }

    const T& peek_front() const
    {
        ZELTO_ASSERT(!empty());
        return *at(head_);
    }
    const T& peek_back() const
    {
        ZELTO_ASSERT(!empty());
        return *at((head_ + size_ - 1) % N);
    }
    const T& front() const { return peek_front(); }
    const T& back() const { return peek_back(); }

    // Drops the oldest record without touching it. The caller knows the
    // ring is not empty.
    void eff_pop_front()
    {
        --size_;
        head_ = (head_ + 1) % N;
    }

    // Empties the ring; the next record starts at the storage's front.
    void eff_clear()
    {
        size_ = 0;
        head_ = 0;
    }
    // The same, the records' bytes zeroed first.
    void clear()
    {
        for (std::uint64_t k = 0; k < size_; ++k) {
            T* r = at((head_ + k) % N);
            std::memset(static_cast<void*>(r), 0, recordBytes(r->length));
        }
        eff_clear();
    }

    iterator begin() const { return iterator(this, std::int64_t(head_)); }
    iterator end() const { return iterator(this, std::int64_t(head_ + size_)); }

private:
    static constexpr std::uint64_t kStorage = (N + 1) * sizeof(T);

    T* record(std::uint64_t offset) const { return reinterpret_cast<T*>(bytes_ + offset); }
    T* at(std::uint64_t slot) const { return record(offsets_[slot]); }

    // Where the next record goes: after the newest, or at the front when
    // the room up to the storage's end is less than a whole record. With
    // fewer than N records held, one of the two always has room: the live
    // records take at most (N - 1) whole records, a wrap leaves less than
    // one unused, and the storage holds N + 1.
    std::uint64_t place() const
    {
        if (size_ == 0)
            return 0;
        const std::uint64_t oldest = offsets_[head_];
        const std::uint64_t newest = offsets_[(head_ + size_ - 1) % N];
        const std::uint64_t next = newest + recordBytes(record(newest)->length);
        if (next > oldest) {
            // Not wrapped: the free room is after the newest and before the oldest.
            if (kStorage - next >= sizeof(T))
                return next;
            ZELTO_ASSERT(oldest >= sizeof(T));
            return 0;
        }
        ZELTO_ASSERT(oldest - next >= sizeof(T));
        return next;
    }

    unsigned char* bytes_;
    std::uint64_t* offsets_;
    std::uint64_t head_ = 0;
    std::uint64_t size_ = 0;
};

} // namespace zelto::nimbulo
