// What the input file does the same on every host.
#include "Platform.h"

namespace poparser::platform {

EInOutError NotOpenFailure(int systemError)
{
    EInOutError plain(ioFileNotOpen);
    if (systemError == 0)
        return plain;
    return EInOutError(ioFileNotOpen, plain.Message(), SystemErrorText(systemError));
}

} // namespace poparser::platform
