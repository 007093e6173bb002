/*
 * The current pointer starts on the process's own engine, and engine_install swaps it.
 */
#include "db/engine.h"

namespace kv {

namespace {

Engine process_engine;

}  // namespace

Engine* engine_detail::current = &process_engine;

Engine* engine_install(Engine* e) {
  Engine* previous = engine_detail::current;
  // Null puts the process's own engine back.
  engine_detail::current = e ? e : &process_engine;
  return previous;
}

}  // namespace kv
