#include "db/engine.h"

namespace kv {

namespace {

Engine process_engine;
Engine* current = &process_engine;

}  // namespace

Engine& engine() { return *current; }

Engine* engine_install(Engine* e) {
  Engine* previous = current;
  current = e ? e : &process_engine;
  return previous;
}

}  // namespace kv
