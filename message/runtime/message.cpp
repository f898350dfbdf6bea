/*
 * Builds the whole-record operations on the generated Size, EncodeBack and Decode: every encoder
 * sizes the output first, then lets EncodeBack fill it backwards from a chosen end.
 */
#include "message/runtime/message.h"

namespace ombrix::proto {

Expected<std::string, Error> Message::Marshal() const {
  const size_t n = Size();
  std::string out(n, '\0');
  auto* end = reinterpret_cast<uint8_t*>(out.data()) + n;
  if (EncodeBack(end, true) == nullptr) return unexpected(ErrRequiredNotSet());
  return out;
}

Expected<size_t, Error> Message::MarshalTo(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return unexpected(ErrShortBuffer());
  // The encoding ends at buf.data() + n, so it takes exactly the first n bytes of buf.
  if (EncodeBack(buf.data() + n, true) == nullptr) return unexpected(ErrRequiredNotSet());
  return n;
}

Expected<size_t, Error> Message::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return unexpected(ErrShortBuffer());
  if (EncodeBack(buf.data() + buf.size(), true) == nullptr) return unexpected(ErrRequiredNotSet());
  return n;
}

std::string Message::String() const {
  TextWriter w(TextStyle::compact);
  WriteText(w);
  return w.take();
}

std::string Message::TextString() const {
  TextWriter w(TextStyle::multiline);
  WriteText(w);
  return w.take();
}

Expected<void, Error> Message::MarshalHook(std::string& buf, bool deterministic) const {
  (void)deterministic;
  const size_t old = buf.size();
  const size_t n = Size();
  buf.resize(old + n);
  // The buffer grows by Size() first, so the encoding, written back from the new end, lands right
  // after the old contents.
  if (EncodeBack(reinterpret_cast<uint8_t*>(buf.data()) + old + n, true) == nullptr) {
    buf.resize(old);
    return unexpected(ErrRequiredNotSet());
  }
  return {};
}

void Message::Merge(const Message& src) {
  if (&src == this) {
    // A self-merge copies src into a new record of the same type by the normal path below, then
    // merges that copy in.
    auto copy = src.New();
    copy->Merge(src);
    Merge(*copy);
    return;
  }
  const size_t n = src.Size();
  std::string bytes(n, '\0');
  // Encoding without strict lets a src that lacks required fields be merged all the same; Decode
  // skips the required check too.
  src.EncodeBack(reinterpret_cast<uint8_t*>(bytes.data()) + n, false);
  (void)Decode(bytes, false, 0);
  OwnTexts();  // nothing may point into `bytes`
}

std::string String(const Message* m) { return m ? m->String() : "<nil>"; }

}  // namespace ombrix::proto
