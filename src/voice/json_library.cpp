// Boost.JSON's compiled part, built into this library since Debian ships it as headers only.
#include <boost/json/src.hpp>
