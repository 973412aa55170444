.PHONY: test demo build clean fuzz sanitize

# Runs every test, setting up what is missing first: C++ unit tests (also under
# sanitizers), Python tests, the type stubs, and bounded fuzzing.
test:
	scripts/test.sh

# Reads a generated sample file with the module.
demo:
	scripts/demo.sh

# Runs each libFuzzer target for FUZZ_SECONDS (default 60).
fuzz:
	scripts/fuzz.sh

# The C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	scripts/sanitize.sh

build:
	scripts/setup.sh
	scripts/build.sh

clean:
	rm -rf build
