/*
 * Ends the worker thread before the members it uses are destroyed.
 */
#include "touchpad_updater/quillet.h"

namespace quillet {

Quillet::~Quillet() { StopWorker(*this); }

}  // namespace quillet
