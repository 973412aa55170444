.PHONY: test demo build clean

# Runs every test (C++ and Python), setting up what is missing first.
test:
	scripts/test.sh

# Reads a generated sample file with the module.
demo:
	scripts/demo.sh

build:
	scripts/setup.sh
	scripts/build.sh

clean:
	rm -rf build
