from .validator_core import BaseRoutine, ValidationRoutine
