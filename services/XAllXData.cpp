/*
 * Holds the shared text xDataURI and empties it at shutdown.
 */
#include "services/XAllXData.h"

namespace services {

std::string xDataURI;

void FinalizeXAllXDataModule() {
  xDataURI.clear();
}

}  // namespace services
