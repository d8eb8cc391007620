#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "protocol/RawConverter.h"

// The port configuration record: a configuration level holding controller
// entries, each holding fault-domain entries, each a 16-byte header followed
// by 29-byte port entries. IPv4 addresses are kept as their network-order
// bytes; the 8-byte controller index is least significant byte first.
//
// A port entry moves 29 bytes but counts 32, so an encoded record is longer
// than its content by 3 zero bytes per port. Controllers send and expect that
// counted length.

// The 29 bytes of one port entry, in wire order.
struct PortEntryFields {
    uint8_t slotNumber = 0;
    uint32_t ipv4Address = 0;  // network-order bytes
    uint32_t ipv4Netmask = 0;
    uint32_t ipv4Gateway = 0;
    uint8_t transportType = 0;
    uint8_t portLocation = 0;
    uint8_t slotPortNumber = 0;
    uint8_t configured = 0;
    uint8_t embedded = 0;
    uint8_t network = 0;
    uint8_t status = 0;
    uint64_t controllerIndex = 0;
    uint8_t cardModel = 0;

    bool operator==(const PortEntryFields&) const = default;
};

// The 16-byte fault-domain header, in wire order.
struct FaultDomainHeaderFields {
    uint8_t faultDomainId = 0;
    uint32_t ipv4Address = 0;  // network-order bytes
    uint32_t ipv4Netmask = 0;
    uint32_t ipv4Gateway = 0;
    uint8_t portCount = 0;
    uint8_t transportType = 0;
    uint8_t embedded = 0;

    bool operator==(const FaultDomainHeaderFields&) const = default;
};

class PORTDataRawConverter : public RAWConverter {
public:
    static constexpr uint64_t kCountedSize = 32;
    static constexpr uint64_t kMovedSize = 29;

    using RAWConverter::RAWConverter;
    uint64_t rawSize() const override { return kCountedSize; }
    void convertFields(kto::RawCursor& cursor) override;

    PortEntryFields& fields() { return fields_; }
    const PortEntryFields& fields() const { return fields_; }

private:
    PortEntryFields fields_;
};

class PORTDataReader : public PORTDataRawConverter {
public:
    PORTDataReader() : PORTDataRawConverter(kDecode) {}
    void read(kto::RawCursor& cursor) override { convertFields(cursor); }
};

class PORTDataWriter : public PORTDataRawConverter {
public:
    PORTDataWriter() : PORTDataRawConverter(kEncode) {}
    void write(kto::RawCursor& cursor) override { convertFields(cursor); }
};

// A fault domain owns its port children, reader and writer alike.
class FAULTDomainDataRawConverter : public RAWConverter {
public:
    static constexpr uint64_t kHeaderSize = 16;

    using RAWConverter::RAWConverter;
    uint64_t rawSize() const override;
    void convertFields(kto::RawCursor& cursor) override;

    FaultDomainHeaderFields& fields() { return fields_; }
    const FaultDomainHeaderFields& fields() const { return fields_; }
    const std::vector<std::unique_ptr<PORTDataRawConverter>>& ports() const { return ports_; }

protected:
    std::vector<std::unique_ptr<PORTDataRawConverter>> ports_;

private:
    FaultDomainHeaderFields fields_;
};

class FAULTDomainDataReader : public FAULTDomainDataRawConverter {
public:
    FAULTDomainDataReader() : FAULTDomainDataRawConverter(kDecode) {}
    void read(kto::RawCursor& cursor) override;
};

class FAULTDomainDataWriter : public FAULTDomainDataRawConverter {
public:
    FAULTDomainDataWriter() : FAULTDomainDataRawConverter(kEncode) {}
    // Appends a port writer, which the fault domain then owns; null is ignored.
    void addChild(std::unique_ptr<PORTDataWriter> port);
    void write(kto::RawCursor& cursor) override;
};

namespace kto {

// Counts are signed bytes: 0 and 128..255 mean no children.
inline int signedCount(uint8_t count) { return static_cast<int8_t>(count); }

// A level of the record that is a count byte followed by its children.
template <class Child>
class CountedLevelRawConverter : public RAWConverter {
public:
    using RAWConverter::RAWConverter;
    uint64_t rawSize() const override {
        uint64_t size = 1;
        for (const auto* child : children_) size += child->rawSize();
        return size;
    }
    void convertFields(RawCursor& cursor) override { if (directionMatches(cursor)) cursor.move(count_); }

    uint8_t count() const { return count_; }
    void setCount(uint8_t count) { count_ = count; }

protected:
    uint8_t count_ = 0;
    std::vector<Child*> children_;
};

// The reading side of a level: owns the children it decodes.
template <class Level, class ChildReader>
class CountedLevelReader : public Level {
public:
    CountedLevelReader() : Level(RAWConverter::kDecode) {}
    void read(RawCursor& cursor) override {
        this->convertFields(cursor);
        for (int i = 0; cursor.ok() && i < signedCount(this->count_); ++i) {
            auto child = std::make_unique<ChildReader>();
            child->read(cursor);
            if (!cursor.ok()) break;
            this->children_.push_back(child.get());
            owned_.push_back(std::move(child));
        }
    }

protected:
    // Takes over other's count and appends its children.
    void takeOver(CountedLevelReader& other) {
        this->count_ = other.count_;
        for (auto& child : other.owned_) {
            this->children_.push_back(child.get());
            owned_.push_back(std::move(child));
        }
    }

private:
    std::vector<std::unique_ptr<ChildReader>> owned_;
};

// The writing side of a level: only refers to the children added to it.
template <class Level, class ChildWriter>
class CountedLevelWriter : public Level {
public:
    CountedLevelWriter() : Level(RAWConverter::kEncode) {}
    // The caller keeps the child alive until encoded. Null is ignored.
    void addChild(ChildWriter* child) {
        if (child) this->children_.push_back(child);
    }
    void write(RawCursor& cursor) override {
        this->count_ = static_cast<uint8_t>(this->children_.size());
        this->convertFields(cursor);
        for (auto* child : this->children_) {
            if (!cursor.ok()) return;
            child->write(cursor);
        }
    }
};

}  // namespace kto

// A controller entry: a count byte and its fault domains.
class CONTROLLERPortDataRawConverter : public kto::CountedLevelRawConverter<FAULTDomainDataRawConverter> {
public:
    using CountedLevelRawConverter::CountedLevelRawConverter;
    const std::vector<FAULTDomainDataRawConverter*>& faultDomains() const { return children_; }
};

class CONTROLLERPortDataReader
    : public kto::CountedLevelReader<CONTROLLERPortDataRawConverter, FAULTDomainDataReader> {};

class CONTROLLERPortDataWriter
    : public kto::CountedLevelWriter<CONTROLLERPortDataRawConverter, FAULTDomainDataWriter> {};

// The configuration level: a count byte and its controller entries.
class ZELPortConfigDataRawConverter : public kto::CountedLevelRawConverter<CONTROLLERPortDataRawConverter> {
public:
    using CountedLevelRawConverter::CountedLevelRawConverter;
    const std::vector<CONTROLLERPortDataRawConverter*>& controllers() const { return children_; }
};

class ZELPortConfigDataReader
    : public kto::CountedLevelReader<ZELPortConfigDataRawConverter, CONTROLLERPortDataReader> {
public:
    // Decodes one whole TLV value and appends the controller entries found
    // (a later value adds to the earlier ones). A value that ends inside an
    // entry is refused with a trace and adds nothing; bytes after a complete
    // record are not read. Returns whether it was taken.
    bool decode(std::span<const uint8_t> value);
};

class ZELPortConfigDataWriter
    : public kto::CountedLevelWriter<ZELPortConfigDataRawConverter, CONTROLLERPortDataWriter> {
public:
    // Encodes the whole tree into a zero-filled buffer of the counted size,
    // which this writer keeps; returns it (the TLV value).
    std::span<const uint8_t> encode();
};
