/*
 * Package start-up: Init hands the work to InitRemote.
 */
#include "server/libs/datatype/prompb/prompb.h"

namespace ombrix::datatype::prompb {

void Init() { InitRemote(); }

}  // namespace ombrix::datatype::prompb
