# SPDX-License-Identifier: MIT
# The two set-up commands: `make demo` plays a local call on the bundled
# node, `make test` runs the tests (under ASan and UBSan). `make fuzz` runs
# every fuzz target under libFuzzer (clang) for FUZZ_SECONDS each.
# `make install` (PREFIX, DESTDIR) and `make package` (a .deb,
# QUORVATH_MAINTAINER) install the release build.
BUILD ?= build
TEST_BUILD ?= build/asan
FUZZ_BUILD ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
SOAK_CALLS ?= 1000
SOAK_SEED ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
QUORVATH_MAINTAINER ?=
DESTDIR ?=

.PHONY: all quorvath demo test fuzz soak bench install package clean

all: quorvath

# QUORVATH_MAINTAINER, once given, stays in the build's cache for `make package`.
quorvath:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  $(if $(QUORVATH_MAINTAINER),"-DQUORVATH_MAINTAINER=$(QUORVATH_MAINTAINER)")
	cmake --build $(BUILD) -j$(JOBS)

# Plays in a scratch copy of demo/, so the repository never changes by playing.
demo: quorvath
	rm -rf $(BUILD)/demo-node
	cp -r demo $(BUILD)/demo-node
	cd $(BUILD)/demo-node && ../quorvath --console=on DOOR.SYS; \
	  code=$$?; echo; echo "quorvath ended with exit code $$code"

test:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORVATH_SANITIZE=ON -DBUILD_TESTING=ON
	cmake --build $(TEST_BUILD) -j$(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure --timeout 300 -j$(JOBS)

# SOAK_CALLS whole calls by random callers (make test runs 100); a failure
# names the SOAK_SEED and count that replay it.
soak:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORVATH_SANITIZE=ON -DBUILD_TESTING=ON
	cmake --build $(TEST_BUILD) -j$(JOBS) --target quorvath_call_tests
	cd $(TEST_BUILD) && QUORVATH_SOAK_CALLS=$(SOAK_CALLS) QUORVATH_SOAK_SEED=$(SOAK_SEED) \
	  ctest -R 'Soak' -V --timeout 3600 -j$(JOBS) >soak.log 2>&1; status=$$?; \
	  grep -E '^[0-9]+: (shard|call|replay)' soak.log; grep -E 'tests passed|tests failed' soak.log; \
	  [ $$status = 0 ] || echo "every call's account: $(TEST_BUILD)/soak.log"; exit $$status

fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVATH_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

bench: quorvath
	cmake --build $(BUILD) -j$(JOBS) --target quorvath_bench
	$(BUILD)/quorvath_bench

install: quorvath
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: quorvath
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
