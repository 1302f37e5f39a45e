#include "site/site_sync.hpp"

namespace zorv::site {

void site_sync(const project::Project& /*project*/) {}

void write_llms_txt(const project::Project& /*project*/) {}

}  // namespace zorv::site
