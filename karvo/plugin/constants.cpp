#include "karvo/plugin/constants.hpp"

namespace karvo::plugin {

const Json& params() {
  static const Json table = Json::object();
  return table;
}

}  // namespace karvo::plugin
