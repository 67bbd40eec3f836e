// The show maker's reference of every effect and filter class, written as
// Markdown from the factory tables and each class's parameter tables, so that
// a class added to a factory appears without any edit here, and a renamed or
// added parameter shows up the next time the page is made.
//
// What the tables cannot say (what a class draws, its definition elements,
// its verbs, a parameter's range, default and meaning) comes from the
// descriptions below the generator (ClassDescription); a class without one
// is still listed with its parameter tables and a note that it has no
// description yet.
//
// docs/classes.md is this text: `build/tarn-player --list-classes > docs/classes.md`.
#pragma once
#include <string>

std::string ClassReferenceMarkdown();
