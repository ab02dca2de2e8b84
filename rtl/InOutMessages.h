#pragma once

#include <string>

// The message of an EInOutError for a system error number.
std::string InOutErrorMessage(int errorCode);
