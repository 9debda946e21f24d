// The service-host units' shared module: the text xDataURI, which nothing sets or reads; the final step clears it.
#pragma once

#include <string>

namespace services {

extern std::string xDataURI;

// The module's final step.
void FinalizeXAllXDataModule();

}  // namespace services
