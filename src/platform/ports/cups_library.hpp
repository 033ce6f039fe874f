// The scheduler's client library, loaded by name when a CUPS port is first wanted: a run that
// prints to a device, a file or a socket never loads it, nor the score of libraries it needs
// (their loading was most of the program's start-up).
#pragma once

#include <cups/cups.h>

#include <string>

// Every call the CUPS port makes.
#define QUILLET_CUPS_CALLS(X) \
  X(cupsAddOption)            \
  X(cupsCancelDestJob)        \
  X(cupsCopyDestInfo)         \
  X(cupsCreateDestJob)        \
  X(cupsDoRequest)            \
  X(cupsEncryption)           \
  X(cupsFindDestDefault)      \
  X(cupsFindDestSupported)    \
  X(cupsFinishDestDocument)   \
  X(cupsFreeDestInfo)         \
  X(cupsFreeDests)            \
  X(cupsFreeOptions)          \
  X(cupsGetNamedDest)         \
  X(cupsGetOption)            \
  X(cupsLastError)            \
  X(cupsLastErrorString)      \
  X(cupsServer)               \
  X(cupsSetServer)            \
  X(cupsSetUser)              \
  X(cupsStartDestDocument)    \
  X(cupsUser)                 \
  X(cupsWriteRequestData)     \
  X(httpAssembleURIf)         \
  X(httpClose)                \
  X(httpConnect2)             \
  X(httpGetFd)                \
  X(httpSetTimeout)           \
  X(ippAddInteger)            \
  X(ippAddString)             \
  X(ippAddStrings)            \
  X(ippDelete)                \
  X(ippFindAttribute)         \
  X(ippGetCount)              \
  X(ippGetInteger)            \
  X(ippGetStatusCode)         \
  X(ippGetString)             \
  X(ippNewRequest)            \
  X(ippPort)

namespace quillet::platform {

struct CupsLibrary {
#define QUILLET_CUPS_POINTER(name) decltype(&::name) name = nullptr;
  QUILLET_CUPS_CALLS(QUILLET_CUPS_POINTER)
#undef QUILLET_CUPS_POINTER
};

// The library, loaded once for the run; nullptr when it cannot be, with the reason in why.
const CupsLibrary* LoadCupsLibrary(std::string* why = nullptr);

}  // namespace quillet::platform
