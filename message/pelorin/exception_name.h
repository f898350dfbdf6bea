// Names of the agent exception values: the generated table of the schema's
// `Exception` enumeration, where the agent list looks them up.
#pragma once

#include "message/pelorin/pelorin.pb.h"
