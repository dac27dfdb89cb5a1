#include <poparser/PoParser.h>
