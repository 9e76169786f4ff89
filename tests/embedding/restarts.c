/* An embedding program that starts Python, imports kestrand, makes values
 * and finalizes Python, three times in one process, as plugins and
 * applications that embed Python do. Each round must work as the first did,
 * and the process-wide version 7 order must carry on across the rounds.
 *
 * The interpreter itself leaves a few thousand blocks behind at each restart,
 * so what kestrand leaves shows only beside a control: the same rounds with
 * the standard library's uuid alone. The program prints the growth of the
 * block count from round 2 to round 3 ("growth N"); the caller compares the
 * two runs.
 *
 * Usage: restarts KESTRAND_DIR kestrand|control
 * Exit status 0 when every round passed; the failing round is named. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ROUNDS 3

static const char kKestrandRound[] =
    "import gc, pickle, sys, uuid\n"
    "import kestrand\n"
    "assert type(kestrand.UUID) is type and kestrand.__all__[0] == 'UUID'\n"
    "u = kestrand.uuid4()\n"
    "assert type(u) is kestrand.UUID and u.version == 4\n"
    "bulk = kestrand.uuid7_bulk(5000)\n"
    "assert bulk == sorted(bulk) and len(set(bulk)) == 5000\n"
    "strings = kestrand.uuid4_as_strings_bulk(1000)\n"
    "assert len(set(strings)) == 1000\n"
    "v1 = kestrand.uuid1()\n"
    "assert v1.version == 1 and v1.node == uuid.getnode()\n"
    "dns = kestrand.UUID('6ba7b810-9dad-11d1-80b4-00c04fd430c8')\n"
    "assert str(kestrand.uuid5(dns, b'python.org')) == '886313e1-3b8a-5372-9b90-0c9aee199e5d'\n"
    "for p in range(2, pickle.HIGHEST_PROTOCOL + 1):\n"
    "    back = pickle.loads(pickle.dumps(bulk[-1], p))\n"
    "    assert back == bulk[-1] and type(back) is kestrand.UUID\n"
    "last_uuid7 = str(kestrand.uuid7())\n"
    "del u, bulk, strings, v1, back\n"
    "gc.collect()\n"
    "blocks = sys.getallocatedblocks()\n";

static const char kControlRound[] =
    "import gc, pickle, sys, time, uuid\n"
    "u = uuid.uuid4()\n"
    "assert pickle.loads(pickle.dumps(u, 2)) == u and uuid.getnode() >= 0\n"
    "last_uuid7 = str(uuid.UUID(int=time.time_ns() << 64))\n"
    "del u\n"
    "gc.collect()\n"
    "blocks = sys.getallocatedblocks()\n";

/* The round calls no function of the standard library's C modules with
 * keyword arguments, and not its own name-based functions: on 3.12.1 these
 * crash after a restart (the interpreter's argument parsers keep objects of
 * the finalized runtime), with or without kestrand. */

/* One round; fills `last` (the round's last version 7 value) and `blocks`. */
static int run_round(int round, const char* module_dir, const char* code, char last[37],
                     long* blocks) {
  Py_Initialize();
  PyObject* sys_path = PySys_GetObject("path"); /* borrowed */
  PyObject* dir = PyUnicode_FromString(module_dir);
  if (sys_path == NULL || dir == NULL || PyList_Insert(sys_path, 0, dir) < 0) {
    fprintf(stderr, "round %d: could not extend sys.path\n", round);
    return 1;
  }
  Py_DECREF(dir);
  if (PyRun_SimpleString(code) != 0) {
    fprintf(stderr, "round %d: the round's code failed\n", round);
    return 1;
  }
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__")); /* borrowed */
  const char* text = PyUnicode_AsUTF8(PyDict_GetItemString(globals, "last_uuid7"));
  *blocks = PyLong_AsLong(PyDict_GetItemString(globals, "blocks"));
  if (text == NULL || strlen(text) != 36 || *blocks < 0) {
    fprintf(stderr, "round %d: no results\n", round);
    return 1;
  }
  memcpy(last, text, 37);
  if (Py_FinalizeEx() != 0) {
    fprintf(stderr, "round %d: Py_FinalizeEx failed\n", round);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* code = NULL;
  if (argc == 3 && strcmp(argv[2], "kestrand") == 0) {
    code = kKestrandRound;
  } else if (argc == 3 && strcmp(argv[2], "control") == 0) {
    code = kControlRound;
  } else {
    fprintf(stderr, "usage: %s KESTRAND_DIR kestrand|control\n", argv[0]);
    return 2;
  }
  char last[ROUNDS][37];
  long blocks[ROUNDS];
  for (int round = 0; round < ROUNDS; ++round) {
    if (run_round(round + 1, argv[1], code, last[round], &blocks[round]) != 0) {
      return 1;
    }
    if (round > 0 && strcmp(last[round], last[round - 1]) <= 0) {
      fprintf(stderr, "round %d: version 7 went back: %s after %s\n", round + 1, last[round],
              last[round - 1]);
      return 1;
    }
    printf("round %d: ok, last uuid7 %s, %ld blocks\n", round + 1, last[round], blocks[round]);
  }
  printf("growth %ld\n", blocks[2] - blocks[1]);
  return 0;
}
