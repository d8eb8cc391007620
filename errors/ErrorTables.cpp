/*
 * Builds both tables up front; one lookup in each suffices.
 */
#include "errors/ConfigErrors.h"
#include "errors/ErrorTable.h"
#include "errors/HostErrors.h"

void kto::buildErrorTables() {
    configErrorText(0);
    hostErrorText(0);
}
