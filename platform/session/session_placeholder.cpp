// Placeholder until the simulated session is built.
#include "platform/session/session.h"
