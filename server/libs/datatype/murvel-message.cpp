/*
 * Looks up a message type's name and header kind, bounded by MESSAGE_TYPE_MAX, so values 19 to 255
 * get the unknown results.
 */
#include "server/libs/datatype/murvel-message.h"

namespace ombrix::datatype {

std::string_view String(MessageType t) {
  if (t < MESSAGE_TYPE_MAX) return MessageTypeString[t];
  return "unknown message";
}

MessageHeaderType HeaderType(MessageType t) {
  if (t < MESSAGE_TYPE_MAX) return MessageHeaderTypes[t];
  return HEADER_TYPE_UNKNOWN;
}

}  // namespace ombrix::datatype
