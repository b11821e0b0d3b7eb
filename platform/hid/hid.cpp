#include "platform/hid/hid.h"

// createSystemBackend() is defined by the platform's backend (linux/ or windows/).
