/*
 * Raises the shared yield count while a scope lives and lowers it again on destruction, also when
 * an exception ends the block.
 */
#include "context/YieldDepth.h"

namespace kwx {

YieldScope::YieldScope(YieldDepth &depth) : depth_(depth)
{
    ++depth_.depth_;
}

YieldScope::~YieldScope()
{
    --depth_.depth_;
}

} // namespace kwx
