#!/usr/bin/env bash
# kestrand inside the engines that run Python in worker processes of their
# own: PySpark in local mode on a real JVM (Debian's OpenJDK) and a Dask
# LocalCluster of process workers, with the versions pinned in
# tests/engines/requirements.txt, in a venv of its own
# (build/venv-engines-3.12, kestrand built into it from build/engines-3.12/).
# tests/engines: a million keys per configuration (Spark with worker reuse on
# and off and with a daemon that made keys before forking, Dask with spawned
# and forked workers, a plain process), none twice across all of them; the
# type boundaries of docs/integrations.md with their errors; the recipes of
# its Spark and Dask section. Then the documents' recipe test
# (tests/python/test_docs.py), which skips those recipes where no engine is
# installed, runs them here with the engines. Uses both cores; see
# docs/testing.md for its time.
# Usage: bash tests/stages/engines.sh [PYTEST ARGUMENTS...]
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
VER=3.12
NAME="engines-$VER"
VENV="$ROOT/build/venv-$NAME"

has_candidate() {
    local candidate
    candidate="$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}')"
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}

# PySpark 4.3 runs on Java 17 or 21. Debian 12 has openjdk-17; Debian 13 has
# no 17 but 21, which is also its default-jre-headless.
JAVA_CHOICES=(openjdk-17-jre-headless openjdk-21-jre-headless default-jre-headless)

java_package() {
    local pkg
    for pkg in "${JAVA_CHOICES[@]}"; do
        if apt_installed "$pkg"; then
            echo "$pkg"
            return
        fi
    done
    for pkg in "${JAVA_CHOICES[@]}"; do
        if has_candidate "$pkg"; then
            echo "$pkg"
            return
        fi
    done
    echo ""
}

stage "Engines: a JVM for PySpark"
java_pkg="$(java_package)"
if [ -z "$java_pkg" ]; then
    # A new machine may have no package lists yet.
    host_apt_update
    java_pkg="$(java_package)"
fi
if [ -z "$java_pkg" ]; then
    echo "error: none of ${JAVA_CHOICES[*]} can be installed here" >&2
    exit 1
fi
ensure_apt_packages "$java_pkg"
java_bin="$(dpkg -L "$java_pkg" 2>/dev/null | grep -E '/bin/java$' | head -n 1 || true)"
if [ -z "$java_bin" ]; then
    java_bin="$(command -v java)"  # default-jre-headless: the default JRE's java
fi
export JAVA_HOME
JAVA_HOME="$(dirname "$(dirname "$(readlink -f "$java_bin")")")"
"$JAVA_HOME/bin/java" -version 2>&1 | head -n 1

stage "Engines: venv build/venv-$NAME with kestrand and the engines"
ensure_kestrand "$VER" "$NAME"
"$VENV/bin/python" -m pip install -q --disable-pip-version-check -r tests/engines/requirements.txt

stage "Engines: pytest tests/engines and the documents' recipes"
export PYSPARK_PYTHON="$VENV/bin/python" PYSPARK_DRIVER_PYTHON="$VENV/bin/python"
# Spark's driver, its block manager and the Dask cluster stay on loopback.
export SPARK_LOCAL_IP=127.0.0.1
if [ "$#" -eq 0 ]; then
    set -- tests/engines "tests/python/test_docs.py::test_each_integration_recipe_runs_alone_after_the_recipes_it_names"
fi
# A hung JVM or worker must not hold CI: the runs take a few minutes.
timeout --kill-after=30 1200 "$VENV/bin/python" -m pytest -q -rs -p no:cacheprovider --timeout=600 --durations=15 "$@"
