/*
 * Builds and takes apart host frames: start byte, two length bytes, payload, two CRC bytes. The
 * encoders wrap their payload through encodeFrame; cutFrame finds a frame in a buffer and yields
 * the payload that decodeRequest or decodeReply reads.
 */
#include "hostframe/frame.h"

namespace kkt::hostframe {

Bytes encodeFrame(const Crc16Table& table, ByteView payload) {
    ByteWriter w;
    w.u8(kStart).u16(static_cast<std::uint16_t>(payload.size())).bytes(payload);
    const Bytes& d = w.data();
    // The CRC covers length and payload but not the start byte; cutFrame checks the same span.
    std::uint16_t crc = crc16(table, ByteView(d).subspan(1));
    w.u16(crc);
    return w.take();
}

Bytes encodeRequest(const Crc16Table& table, std::uint16_t code, std::uint32_t id, ByteView data) {
    ByteWriter w;
    w.u16(code).u32(id).bytes(data);
    return encodeFrame(table, w.data());
}

Bytes encodeReply(const Crc16Table& table, const CoreApiResult& r) {
    ByteWriter w;
    // A reply too long shrinks to its code alone, the low byte replaced: 0x0203 becomes 0x020B.
    // decodeReply accepts that form without an id.
    if (4 + r.data().size() > kMaxReplyBody) {
        w.u16(static_cast<std::uint16_t>((r.code() & 0xFF00) | 0x0B));
    } else {
        w.u16(r.code()).u32(r.id()).bytes(r.data());
    }
    return encodeFrame(table, w.data());
}

CoreTransaction decodeRequest(ByteView payload) {
    ByteReader r(payload);
    std::uint16_t code = r.u16().value_or(0);
    // Code and id take 6 bytes; anything shorter keeps the code, with id 0 and no data.
    if (payload.size() < 6) return CoreTransaction(code, 0);
    std::uint32_t id = r.u32().value_or(0);
    ByteView data = r.rest();
    return CoreTransaction(code, id, Bytes(data.begin(), data.end()));
}

std::optional<CoreApiResult> decodeReply(ByteView payload) {
    ByteReader r(payload);
    auto code = r.u16();
    if (!code) return std::nullopt;
    CoreApiResult res(*code);
    if (r.empty()) return res;
    auto id = r.u32();
    if (!id) return std::nullopt;
    res.setId(*id);
    ByteView data = r.rest();
    res.setData(Bytes(data.begin(), data.end()));
    return res;
}

CutResult cutFrame(const Crc16Table& table, ByteView buf) {
    CutResult out;
    std::size_t start = 0;
    while (start < buf.size() && buf[start] != kStart) ++start;
    out.consumed = start;
    if (buf.size() - start < 3) return out;
    std::size_t len = loadLe16(buf, start + 1);
    if (len > kMaxLengthField) {
        out.status = Cut::BadLength;
        // Only the start byte is given up, since a real frame may begin right after a false start.
        out.consumed = start + 1;
        return out;
    }
    if (buf.size() - start < 3 + len + 2) return out;
    ByteView body = buf.subspan(start + 1, 2 + len);
    std::uint16_t want = loadLe16(buf, start + 3 + len);
    // Set before the CRC check, so a damaged frame is skipped whole: 15 bytes for a 10-byte
    // payload.
    out.consumed = start + 3 + len + 2;
    if (crc16(table, body) != want) {
        out.status = Cut::BadCrc;
        return out;
    }
    out.status = Cut::Frame;
    auto p = buf.subspan(start + 3, len);
    out.payload.assign(p.begin(), p.end());
    return out;
}

}  // namespace kkt::hostframe
