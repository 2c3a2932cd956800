#pragma once

// Ends the application's event loop on SIGINT and SIGTERM (where the platform
// has them), so that the bridge closes the card reader before it exits.
namespace StopSignals {
void install();
}
